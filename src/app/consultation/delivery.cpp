// Attachments on their way to the server. The local record shows how far each got: "uploading" until the server
// holds it, then "processing" while the server reads it, or "not_sent" and "failed"; the server's own status
// comes with the next re-read. The report's attachment list is read and written back under the consultation's
// save lock, so that two files added at once both end in it.
#include <algorithm>

#include "app/app.hpp"
#include "app/consultation/intake.hpp"
#include "app/widget/refresh.hpp"
#include "base/log.hpp"
#include "core/api/report_functions.hpp"

namespace quorvel::consultation {

namespace {

void set_status(App& app, const std::string& id, const std::string& attachment_id, std::string_view status) {
    (void)with(app, id, [&](Consultation& record) {
        for (auto& attachment : record.attachments)
            if (attachment.id == attachment_id) attachment.status = std::string(status);
        return true;
    });
    widget::refresh(app);
}

// The file stays in the consultation as not sent, and the log says why.
void not_sent(App& app, const std::string& id, const std::string& attachment_id, std::string_view why) {
    log::warn(log_target, "pièce jointe non envoyée à Quorvel : {}", why);
    set_status(app, id, attachment_id, "not_sent");
}

// Why no client serves the consultation: no session, or the session of another account.
std::string without_client(App& app) {
    if (!state_of(app).client()) return AgentError(AgentError::NotConfigured{}).text();
    return "consultation d'un autre compte";
}

// The server goes on reading after a time-out or a gateway's give-up; the re-read brings its result.
bool reading_accepted(const AgentError& error) {
    if (error.is<AgentError::Timeout>()) return true;
    const auto* http = error.as<AgentError::Http>();
    return http && (http->status == 502 || http->status == 524);
}

// The save lock of a consultation that the server has; none when it is gone or was never created.
SaveLock lock_on_server(App& app, const std::string& id) {
    return with(app, id, [](Consultation& record) { return record.on_server ? record.save_lock : nullptr; })
        .value_or(nullptr);
}

// Whether the doctor took the file out of the consultation while it waited for its turn. A consultation that left
// the store still has its file delivered: only the doctor's own removal withdraws it.
bool withdrawn(App& app, const std::string& id, const std::string& attachment_id) {
    return with(app, id,
                [&](Consultation& record) {
                    return std::none_of(record.attachments.begin(), record.attachments.end(),
                                        [&](const Attachment& file) { return file.id == attachment_id; });
                })
        .value_or(false);
}

// Puts the bytes into storage and lists the file in the report: its storage path, or why it was not sent. The
// upload takes a while, and the server may meanwhile have turned to another account under the same session (an
// assistant who switched doctors): listed then, the file would go into a report of that account.
Result<std::string, std::string> store_and_list(App& app, const QuorvelApi& client, const std::string& id,
                                                const Attachment& sent, std::string bytes) {
    auto storage_path = sent.storage_path(id);
    if (auto stored = client.upload(std::move(bytes), storage_path, sent.filename, sent.mimeType); !stored)
        return fail(stored.error().text());
    if (!client_for(app, id)) return fail(without_client(app));
    if (auto listed = api::list_attachment(client, id, sent); !listed) return fail(listed.error().text());
    return storage_path;
}

}  // namespace

Task<void> send_file(App& app, const std::string& id, Attachment attachment, std::string bytes) {
    attachment.status = "uploading";
    state_of(app).store.with([&](Consultations& store) {
        auto* record = store.find(id);
        if (!record) return;
        record->draft = false;
        record->attachments.push_back(attachment);
        store.added_open = true;
    });
    widget::refresh(app);
    log::info(log_target, "consultation : {} de {} octets", attachment.isImage ? "image" : "fichier", bytes.size());
    return run_task(app, "consultation-file",
                    [&app, id, attachment = std::move(attachment), bytes = std::move(bytes)](std::stop_token) mutable {
                        deliver(app, id, attachment, std::move(bytes));
                    });
}

void deliver(App& app, const std::string& id, const Attachment& attachment, std::string bytes) {
    save_now(app, id);  // Creates the report of a consultation that the server does not have yet.
    auto lock = lock_on_server(app, id);
    if (!lock) {
        bool held = with(app, id, [](Consultation&) { return true; }).value_or(false);
        return not_sent(app, id, attachment.id, held ? "rapport non créé dans Quorvel" : "consultation supprimée");
    }
    auto sent = attachment;
    sent.status = "processing";  // What the report lists while the server reads it.
    {
        // The server marks the file read in the report's list; another file's read-modify-write of that list must
        // not run meanwhile, or it writes the older status back. So the turn lasts until the server has read it.
        ServerTurn turn(std::move(lock));
        // The removal may already have reached the server while this file waited; sending it now would put back
        // into the report a file that the doctor took out, perhaps for being another patient's.
        if (withdrawn(app, id, attachment.id)) {
            log::info(log_target, "pièce jointe retirée avant son envoi : non envoyée");
            return;
        }
        // Asked once the turn is ours: the account may have changed while another exchange held it.
        auto client = client_for(app, id);
        if (!client) return not_sent(app, id, attachment.id, without_client(app));
        auto added = store_and_list(app, *client, id, sent, std::move(bytes));
        if (!added) return not_sent(app, id, attachment.id, added.error());
        set_status(app, id, attachment.id, "processing");
        if (auto read = api::process_attachment(*client, id, sent, *added); !read && !reading_accepted(read.error())) {
            log::warn(log_target, "pièce jointe non lue par Quorvel : {}", read.error());
            set_status(app, id, attachment.id, "failed");
        }
    }
    sync_now(app, id);
}

Task<void> add_indication(App& app, const std::string& id, std::string name, std::string mime_type, std::string bytes) {
    (void)with(app, id, [](Consultation& record) {
        return std::erase_if(record.attachments, [](const Attachment& attachment) {
            return attachment.role == "indication" && attachment.status == "not_sent";
        });
    });
    auto attachment = Attachment::create(std::move(name), std::move(mime_type), app.clock());
    attachment.role = "indication";
    return send_file(app, id, std::move(attachment), std::move(bytes));
}

bool has_indication(App& app, const std::string& id) {
    return with(app, id,
                [](Consultation& record) {
                    return std::any_of(
                        record.attachments.begin(), record.attachments.end(), [](const Attachment& file) {
                            return file.role == "indication" && file.status != "failed" && file.status != "not_sent";
                        });
                })
        .value_or(false);
}

}  // namespace quorvel::consultation
