/*
 * Shows the desktop's file chooser and hands the chosen paths to the caller's callback. Each ask()
 * makes an Open record that joins chooser, callback and owner; the record stays in m_open until
 * on_response() takes it out and answers, or until the destructor drops it unanswered. Several
 * questions can be open at once.
 */
#include "shell/OpenChooser.h"

#include "core/GOwned.h"

#include <algorithm>

namespace mirel::shell {

namespace {

    class NativeOpenChooser final : public OpenChooser {
    public:
        ~NativeOpenChooser() override
        {
            // Handlers go first, so that destroying a dialog cannot call back into a record that
            // is about to be freed.
            for (auto& open : m_open) {
                g_signal_handlers_disconnect_by_data(open->chooser, open.get());
                gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(open->chooser));
                g_object_unref(open->chooser);
            }
        }

        void ask(GtkWindow* parent, OpenQuestion question, Answer answer) override
        {
            GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
                nullptr, parent, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
            GtkFileChooser* fileChooser = GTK_FILE_CHOOSER(chooser);
            gtk_file_chooser_set_select_multiple(fileChooser, question.multiple);
            // Only files on this machine: the page's engine reads them from their paths.
            gtk_file_chooser_set_local_only(fileChooser, TRUE);
            if (!question.mime_types.empty()) {
                // Owned by the chooser once added (a floating reference).
                GtkFileFilter* accepted = gtk_file_filter_new();
                for (const auto& type : question.mime_types)
                    gtk_file_filter_add_mime_type(accepted, type.c_str());
                gtk_file_chooser_add_filter(fileChooser, accepted);
                // The second filter lets the user pick a file outside the accepted types, so the
                // answer may hold one.
                GtkFileFilter* any = gtk_file_filter_new();
                gtk_file_filter_set_name(any, "*");
                gtk_file_filter_add_pattern(any, "*");
                gtk_file_chooser_add_filter(fileChooser, any);
            }
            gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);

            // On the heap, since the signal handler keeps the record's address while m_open grows
            // and moves its pointers.
            auto open = std::make_unique<Open>(Open { this, chooser, std::move(answer) });
            g_signal_connect(chooser, "response", G_CALLBACK(&NativeOpenChooser::on_response), open.get());
            m_open.push_back(std::move(open));
            gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
        }

    private:
        struct Open {
            NativeOpenChooser* owner;
            GtkFileChooserNative* chooser;
            Answer answer;
        };

        static void on_response(GtkNativeDialog* dialog, int response, gpointer data)
        {
            auto* open = static_cast<Open*>(data);
            std::vector<std::filesystem::path> chosen;
            // A response other than accept, such as cancel, leaves the list empty.
            if (response == GTK_RESPONSE_ACCEPT) {
                GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                for (GSList* name = names; name; name = name->next)
                    chosen.emplace_back(static_cast<const char*>(name->data));
                g_slist_free_full(names, g_free);
            }
            // Both are taken out before the record is erased, which frees it.
            NativeOpenChooser* owner = open->owner;
            Answer answer = std::move(open->answer);
            g_signal_handlers_disconnect_by_data(dialog, open);
            std::erase_if(owner->m_open, [&](const auto& entry) { return entry.get() == open; });
            gtk_native_dialog_destroy(dialog);
            g_object_unref(dialog);
            // This comes last because the callback may ask again or destroy this chooser; nothing
            // of the object is touched after it.
            answer(std::move(chosen));
        }

        std::vector<std::unique_ptr<Open>> m_open;
    };

} // namespace

std::unique_ptr<OpenChooser> OpenChooser::create_native() { return std::make_unique<NativeOpenChooser>(); }

} // namespace mirel::shell
