/*
 * Shows native save dialogs without blocking and hands each result to its callback. Every question
 * gets a heap record that owns the dialog reference and the callback, and whose address is the
 * signal handler's data. The record stays in the list until the dialog responds or the chooser is
 * destroyed, so several dialogs can be open at once.
 */
#include "shell/SaveChooser.h"

#include "core/GOwned.h"

#include <vector>

namespace mirel::shell {

namespace {

    class NativeSaveChooser final : public SaveChooser {
    public:
        ~NativeSaveChooser() override
        {
            // Disconnecting first keeps a response from changing the list during this loop.
            // Pending answers are dropped uncalled.
            for (auto& open : m_open) {
                g_signal_handlers_disconnect_by_data(open->chooser.get(), open.get());
                gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(open->chooser.get()));
            }
        }

        void ask(GtkWindow* parent, SaveQuestion question, Answer answer) override
        {
            // A new native dialog is not floating: the one reference is adopted.
            auto owned = adopt_gref(
                gtk_file_chooser_native_new(nullptr, parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr));
            GtkFileChooserNative* chooser = owned.get();
            GtkFileChooser* fileChooser = GTK_FILE_CHOOSER(chooser);
            gtk_file_chooser_set_do_overwrite_confirmation(fileChooser, TRUE);
            gtk_file_chooser_set_create_folders(fileChooser, TRUE);
            gtk_file_chooser_set_local_only(fileChooser, TRUE);
            if (!question.folder.empty())
                gtk_file_chooser_set_current_folder(fileChooser, question.folder.c_str());
            gtk_file_chooser_set_current_name(fileChooser, question.suggested_name.c_str());
            gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);

            // Held by pointer so that the address given to the signal stays valid when the vector
            // grows or closes a gap.
            auto open = std::make_unique<Open>(Open { this, std::move(owned), std::move(answer) });
            g_signal_connect(chooser, "response", G_CALLBACK(&NativeSaveChooser::on_response), open.get());
            m_open.push_back(std::move(open));
            gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
        }

    private:
        struct Open {
            NativeSaveChooser* owner;
            GRef<GtkFileChooserNative> chooser;
            Answer answer;
        };

        static void on_response(GtkNativeDialog* dialog, int response, gpointer data)
        {
            auto* open = static_cast<Open*>(data);
            std::optional<std::filesystem::path> chosen;
            if (response == GTK_RESPONSE_ACCEPT) {
                GCharPtr path(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
                // Accepting without a local file name counts as a cancel: chosen stays empty.
                if (path)
                    chosen = path.get();
            }
            // What is still needed is moved out first, because the erase below frees the record.
            NativeSaveChooser* owner = open->owner;
            Answer answer = std::move(open->answer);
            // Held until the dialog is destroyed, after its record is gone.
            GRef<GtkFileChooserNative> chooser = std::move(open->chooser);
            g_signal_handlers_disconnect_by_data(dialog, open);
            std::erase_if(owner->m_open, [&](const auto& entry) { return entry.get() == open; });
            gtk_native_dialog_destroy(dialog);
            chooser.reset();
            // Runs last and from a local copy, with no use of the owner afterwards, so the
            // callback may ask again or destroy the chooser.
            answer(std::move(chosen));
        }

        std::vector<std::unique_ptr<Open>> m_open;
    };

} // namespace

std::unique_ptr<SaveChooser> SaveChooser::create_native() { return std::make_unique<NativeSaveChooser>(); }

} // namespace mirel::shell
