/*
 * The shell's string tables are run in JavaScriptCore and their texts compared, while the last
 * test looks at the assembled mail script as plain text. evaluate_tables() reads the table source
 * from the source tree, wraps it together with a probe written in JavaScript, and hands back the
 * probe's answer as JSON. Every evaluation gets its own context, so no state passes from one
 * platform or probe to the next. The tests need MIREL_SOURCE_DIR unless they run from the top of
 * the source tree.
 */
#include "core/BuildConfig.h"
#include "views/MailShellScript.h"

#include <gtest/gtest.h>
#include <jsc/jsc.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace mirel {
namespace {

    using nlohmann::json;

    // A file that cannot be opened gives an empty string rather than an error, so the caller has
    // to check for that.
    std::string read_source(const char* relative)
    {
        const char* root = std::getenv("MIREL_SOURCE_DIR");
        std::ifstream in(std::string(root ? root : ".") + "/" + relative, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Evaluates the string tables as the shell script defines them for `platform`, then `probe`, in
    // the web engine's JavaScript engine; returns the probe's JSON answer.
    json evaluate_tables(const std::string& platform, const std::string& probe)
    {
        std::string tables = read_source("inject/i18n.js");
        // The check does not stop the test. With no table source the name Strings is undeclared,
        // so the evaluation below then fails as well.
        EXPECT_FALSE(tables.empty()) << "inject/i18n.js not found; MIREL_SOURCE_DIR names the source tree";
        // The outer function supplies MD_PLATFORM as a parameter, the table source declares
        // Strings inside it, and the inner function passes the tables to the probe under the names
        // it uses. A probe is therefore a function body and must return its answer. Dumping the
        // platform as JSON turns it into a quoted JavaScript literal.
        std::string program = "(function (MD_PLATFORM) {\n" + tables
            + "\nreturn JSON.stringify((function (SHELL_EN, SHELL_I18N) {\n" + probe
            + "\n})(Strings.english, Strings.translations));\n})(" + json(platform).dump() + ")";
        JSCContext* context = jsc_context_new();
        JSCValue* value = jsc_context_evaluate(context, program.c_str(), static_cast<gssize>(program.size()));
        // The exception belongs to the context, so its report is taken before the context is
        // released.
        JSCException* exception = jsc_context_get_exception(context);
        std::string failure = exception ? jsc_exception_report(exception) : "";
        char* text = jsc_value_to_string(value);
        // A probe that returns nothing makes JSON.stringify give undefined, whose text is not
        // JSON. With false as the last argument, parse then yields a discarded value instead of
        // throwing; after a script exception the answer is null.
        json answer = exception ? json() : json::parse(text, nullptr, false);
        g_free(text);
        g_object_unref(value);
        g_object_unref(context);
        EXPECT_EQ(failure, "");
        return answer;
    }

    // Every table has every key of the English texts with a non-empty text, nothing else, and the
    // product name where the English text has it: "Mirel Mail" as it is, "mirel" in lower case
    // unless a sentence starts with it.
    constexpr const char* kTableProblems = R"js(
var problems = [];
var keys = Object.keys(SHELL_EN);
Object.keys(SHELL_I18N).forEach(function (lang) {
  var table = SHELL_I18N[lang];
  Object.keys(table).forEach(function (key) {
    if (!(key in SHELL_EN)) problems.push(lang + '.' + key + ': no such key');
  });
  keys.forEach(function (key) {
    var text = table[key], english = SHELL_EN[key];
    if (typeof text !== 'string' || text.trim() === '') {
      problems.push(lang + '.' + key + ': missing or empty');
      return;
    }
    var fullName = english.indexOf('Mirel Mail') >= 0;
    var shortName = /mirel(?! Mail)/i.test(english);
    if (fullName !== (text.indexOf('Mirel Mail') >= 0)) problems.push(lang + '.' + key + ': "Mirel Mail" misplaced');
    var mentions = text.replace('Mirel Mail', '').match(/mirel/gi) || [];
    if (shortName !== (mentions.length === 1)) problems.push(lang + '.' + key + ': product name misplaced');
    if (mentions.length === 1 && mentions[0] === 'Mirel' && !/^Mirel/.test(text))
      problems.push(lang + '.' + key + ': "Mirel" capitalised within a sentence');
  });
});
return {languages: Object.keys(SHELL_I18N), keys: keys.length, problems: problems};
)js";

    // The probe removes just the first "Mirel Mail" from a text before it counts other mentions,
    // so a text that repeats the full name where the English has it once is reported too. Both
    // platforms are run because the tables may choose texts by platform.
    TEST(ShellStringTables, ten_languages_have_all_51_keys_with_the_product_name_in_place)
    {
        for (const char* platform : { "linux", "windows" }) {
            json answer = evaluate_tables(platform, kTableProblems);
            // This must stop the test, since looking up a key in a discarded value would throw.
            ASSERT_TRUE(answer.is_object()) << platform;
            // Object.keys keeps the order of insertion, so the order of the languages is compared
            // along with their names.
            EXPECT_EQ(
                answer["languages"], json({ "de", "es", "fr", "pt", "it", "ru", "ja", "zh", "ko", "nl" }))
                << platform;
            // The probe measures each table against the English one only. A key dropped from all
            // tables alike would leave no problem to report, and this count is what notices it.
            EXPECT_EQ(answer["keys"], 51) << platform;
            EXPECT_EQ(answer["problems"], json::array()) << platform;
        }
    }

    // The probe above accepts any non-empty text, so a text put under the wrong language or key
    // would pass there. Comparing whole texts catches that.
    TEST(ShellStringTables, the_telling_rows_are_exact)
    {
        struct Row {
            const char* lang;
            const char* key;
            const char* text;
        };
        // The last three rows cover the finer cases: "Mirel" capitalised at the start of a German
        // sentence, "mirel" in lower case within a Japanese one, and a text that names Windows on
        // Linux too.
        const Row rows[] = {
            { "de", "tb_min", "Minimieren" },
            { "de", "as_title", "App-Einstellungen" },
            { "de", "sec_delete_t", "Mirel Mail löschen" },
            { "de", "btn_confirm_delete", "Löschen bestätigen" },
            { "es", "tb_min", "Minimizar" },
            { "es", "as_title", "Ajustes de la app" },
            { "es", "sec_delete_t", "Eliminar Mirel Mail" },
            { "es", "btn_confirm_delete", "Confirmar eliminación" },
            { "fr", "tb_min", "Réduire" },
            { "fr", "as_title", "Paramètres de l'app" },
            { "fr", "sec_delete_t", "Supprimer Mirel Mail" },
            { "fr", "btn_confirm_delete", "Confirmer la suppression" },
            { "pt", "tb_min", "Minimizar" },
            { "pt", "as_title", "Configurações do app" },
            { "pt", "sec_delete_t", "Excluir Mirel Mail" },
            { "pt", "btn_confirm_delete", "Confirmar exclusão" },
            { "it", "tb_min", "Riduci a icona" },
            { "it", "as_title", "Impostazioni app" },
            { "it", "sec_delete_t", "Elimina Mirel Mail" },
            { "it", "btn_confirm_delete", "Conferma eliminazione" },
            { "ru", "tb_min", "Свернуть" },
            { "ru", "as_title", "Настройки приложения" },
            { "ru", "sec_delete_t", "Удалить Mirel Mail" },
            { "ru", "btn_confirm_delete", "Подтвердить удаление" },
            { "ja", "tb_min", "最小化" },
            { "ja", "as_title", "アプリ設定" },
            { "ja", "sec_delete_t", "Mirel Mailを削除" },
            { "ja", "btn_confirm_delete", "削除を確認" },
            { "zh", "tb_min", "最小化" },
            { "zh", "as_title", "应用设置" },
            { "zh", "sec_delete_t", "删除 Mirel Mail" },
            { "zh", "btn_confirm_delete", "确认删除" },
            { "ko", "tb_min", "최소화" },
            { "ko", "as_title", "앱 설정" },
            { "ko", "sec_delete_t", "Mirel Mail 삭제" },
            { "ko", "btn_confirm_delete", "삭제 확인" },
            { "nl", "tb_min", "Minimaliseren" },
            { "nl", "as_title", "App-instellingen" },
            { "nl", "sec_delete_t", "Mirel Mail verwijderen" },
            { "nl", "btn_confirm_delete", "Verwijderen bevestigen" },
            { "de", "sec_capture_s", "Mirel vor Screenshots und Bildschirmfreigabe verbergen." },
            { "ja", "sec_capture_s", "スクリーンショットや画面共有からmirelを隠します。" },
            { "fr", "sec_capture_unsupported", "Disponible sur Windows. Enregistré ici, appliqué là-bas." },
        };
        json texts = evaluate_tables("linux", "return SHELL_I18N;");
        // A missing language or key reads as null, which differs from every expected text, so it
        // shows up as a failed row.
        for (const auto& row : rows)
            EXPECT_EQ(texts[row.lang][row.key], row.text) << row.lang << "." << row.key;
    }

    // Launch at login names Windows only on Windows, in English and in every table.
    TEST(ShellStringTables, only_windows_is_named_in_the_launch_at_login_subtitle)
    {
        // The English text comes first and the ten languages follow, which makes the 11 entries
        // expected below.
        constexpr const char* probe = R"js(
return [SHELL_EN.sec_autostart_s].concat(Object.keys(SHELL_I18N).map(function (lang) {
  return SHELL_I18N[lang].sec_autostart_s;
}));)js";
        json windows = evaluate_tables("windows", probe);
        json linux = evaluate_tables("linux", probe);
        ASSERT_EQ(windows.size(), 11u);
        // Both sizes must be certain before the loop, which uses one index for the two arrays.
        ASSERT_EQ(linux.size(), 11u);
        EXPECT_EQ(windows[0], "Start mirel when you sign in to Windows.");
        EXPECT_EQ(linux[0], "Start mirel when you sign in.");
        for (size_t i = 0; i < linux.size(); ++i) {
            EXPECT_NE(windows[i].get<std::string>().find("Windows"), std::string::npos) << windows[i];
            EXPECT_EQ(linux[i].get<std::string>().find("Windows"), std::string::npos) << linux[i];
        }
    }

    // The expected ending names "linux" outright, so this test belongs to a Linux build.
    TEST(MailShellScript, tells_the_script_this_platform_and_the_service_host)
    {
        const std::string& script = mail_shell_script();
        std::string expectedStart = "(function (MD_PLATFORM, MD_MAIL_DOMAIN) {\n'use strict';\n";
        // The host is dumped as JSON because the script receives it as a quoted literal, with
        // special characters escaped.
        std::string expectedEnd = std::string("})(\"linux\", ") + json(config::kServiceHost).dump() + ");\n";
        // Without this, a script shorter than the ending would make the unsigned subtraction below
        // wrap around, and substr would throw.
        ASSERT_GT(script.size(), expectedStart.size() + expectedEnd.size());
        EXPECT_EQ(script.substr(0, expectedStart.size()), expectedStart);
        EXPECT_EQ(script.substr(script.size() - expectedEnd.size()), expectedEnd);
        // The frame comes last: its start builds the other parts.
        EXPECT_LT(script.find("function retryUntilFound"), script.find("const Strings = "));
        EXPECT_LT(script.find("const Strings = "), script.find("const Notifications = "));
        // Settings is a const, which JavaScript cannot read before its declaration has run, so the
        // call to start() has to come after it.
        EXPECT_LT(script.find("const Settings = "), script.find("\nstart();\n"));
        // The addresses are compared, not the texts: a second call must hand back the same string
        // object.
        EXPECT_EQ(&script, &mail_shell_script());
    }

} // namespace
} // namespace mirel
