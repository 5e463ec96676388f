#pragma once

#include "sipua/dialoginfo/VantDialogInfo.hpp"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace Vantrel {

/// What became of a received dialog-info document. VersionNotNext asks the caller to
/// refresh the subscription, which brings a full document (RFC 4235 section 4.1).
enum class [[nodiscard]] BlfResult : int { Accepted = 0, VersionNotNext = 1, Malformed = 2 };
[[nodiscard]] std::string_view toString(BlfResult result) noexcept;

/// The dialog-info state of every watched entity: one VantDialogInfo per entity text (the
/// call manager's dialog-info table), fed with the documents of the "dialog" NOTIFYs.
/// A first document for an entity is taken whatever its version; after it a document must
/// carry the next version. A full document with a later version is also taken, since it
/// states everything (the answer to a refresh after a lost NOTIFY); the dialogs it no
/// longer lists are reported as terminated, or the watcher's lamp would stay lit.
/// Thread: no lock; called only under the call manager's lock.
class BlfSubscription {
public:
    /// Drops the held record of the dialog's id and appends the dialog at the end.
    static void updateDialog(VantDialogInfo& record, const sip::DialogInfoDialog& dialog);
    /// Drops the first held record of that id; nothing when none has it.
    static void removeDialog(VantDialogInfo& record, std::string_view dialogId);

    /// Applies a parsed document; `report` receives the dialogs to tell the host about, in
    /// document order (nothing when the document is not accepted).
    BlfResult apply(const sip::DialogInfoContents& document, std::vector<sip::DialogInfoDialog>& report);
    /// Parses an application/dialog-info+xml body and applies it; Malformed changes nothing.
    BlfResult applyBody(std::string_view body, std::vector<sip::DialogInfoDialog>& report);

    /// Forgets an entity, when its subscription ends: a new subscription counts its
    /// versions from the start again.
    void forget(std::string_view entity);

    [[nodiscard]] const VantDialogInfo* find(std::string_view entity) const;
    /// The held dialog of that id (without regard to case) of any entity; null when none.
    [[nodiscard]] const sip::DialogInfoDialog* findDialog(std::string_view dialogId) const;

private:
    std::map<std::string, VantDialogInfo, std::less<>> mEntities;
};

} // namespace Vantrel
