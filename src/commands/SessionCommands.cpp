/*
 * Thin adapters between the pages' session commands and context.session, which makes the decisions
 * and changes the state. Each handler unpacks its arguments, makes one call and turns the outcome
 * into a reply: null, a boolean, an account list or, from switch_account, an error.
 */
#include "commands/Commands.h"
#include "commands/SessionFlow.h"

namespace mirel::commands {

namespace {

    // The ordered type keeps username before active in the output, and starting from array() makes
    // an empty store answer [] rather than null.
    nlohmann::ordered_json summaries_json(const std::vector<AccountSummary>& summaries)
    {
        auto list = nlohmann::ordered_json::array();
        for (const auto& summary : summaries)
            list.push_back(
                nlohmann::ordered_json { { "username", summary.username }, { "active", summary.active } });
        return list;
    }

} // namespace

CommandReply splash_ready(CommandContext& context, const NoArgs&)
{
    context.session.start();
    return nullptr;
}

CommandReply auth_success(CommandContext& context, const AuthSuccessArgs& args)
{
    // No username is passed on: sign_in takes it from the user record, and saves the account only
    // when the record yields one.
    context.session.sign_in(Account { {}, args.user, args.privKey, args.publicKey, args.encryptedPriv });
    return nullptr;
}

CommandReply sign_out(CommandContext& context, const NoArgs&)
{
    context.session.sign_out();
    return nullptr;
}

CommandReply list_accounts(CommandContext& context, const NoArgs&)
{
    return summaries_json(context.session.accounts());
}

CommandReply switch_account(CommandContext& context, const UsernameArgs& args)
{
    if (auto switched = context.session.switch_to(args.username); switched.is_error())
        return switched.release_error();
    return nullptr;
}

CommandReply remove_account(CommandContext& context, const UsernameArgs& args)
{
    // Answers with the accounts left after the removal, so the page needs no second call.
    return summaries_json(context.session.remove(args.username));
}

CommandReply add_account(CommandContext& context, const NoArgs&)
{
    context.session.add_account();
    return nullptr;
}

CommandReply has_saved_accounts(CommandContext& context, const NoArgs&)
{
    return context.session.offers_saved_accounts();
}

CommandReply cancel_add_account(CommandContext& context, const NoArgs&)
{
    return context.session.cancel_add_account();
}

} // namespace mirel::commands
