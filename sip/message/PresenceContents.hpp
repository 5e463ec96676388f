#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sip {

/// One <tuple> of a presence document.
struct PidfTuple {
    std::string id;
    std::string basic;             // "open", "closed" or empty (no <basic>)
    std::string contact;           // may be empty
    std::string contactPriority;   // the priority attribute as written ("0.8"), may be empty
    std::vector<std::string> notes;
    std::string timestamp;         // as written, may be empty
    std::vector<std::string> statusExtensions;  // elements of other namespaces in <status>
    std::vector<std::string> extensions;        // elements of other namespaces in the tuple
    bool operator==(const PidfTuple&) const = default;
};

/// What a person element (RFC 4479 data model) of a presence document says: its first
/// note and the local name of its first activity (RFC 4480), each empty when absent.
struct PidfPerson {
    std::string note;
    std::string activity;
    bool operator==(const PidfPerson&) const = default;
};

/// application/pidf+xml (RFC 3863): the presence document of "presence" NOTIFYs and
/// PUBLISHes, as a typed view. Elements of other namespaces (RFC 4479 persons and devices,
/// RFC 4480 activities, ...) are kept as self-contained XML text, with the namespace
/// declarations they use, so that a document parsed, merged and encoded again keeps what
/// the phone published; code that fills them must put whole well-formed elements there.
/// Thread: plain value type.
class PidfContents {
public:
    std::string entity;
    std::vector<PidfTuple> tuples;
    std::vector<std::string> notes;   // of the presence element itself
    std::vector<std::string> extensions;  // elements of other namespaces under <presence>

    /// False when the text is not well-formed XML, has a document type declaration, is not
    /// a presence document, lacks the entity, a tuple id or a tuple's status, or has a
    /// basic status other than open or closed.
    [[nodiscard]] static bool parse(std::string_view text, PidfContents& out);
    [[nodiscard]] std::string encode() const;
    /// The first person element among the extensions, matched by namespace whatever its
    /// prefix; false when there is none.
    [[nodiscard]] bool firstPerson(PidfPerson& out) const;
    bool operator==(const PidfContents&) const = default;
};

/// The local or remote side of a dialog element.
struct DialogParticipant {
    std::string identity;          // URI, may be empty
    std::string identityDisplay;   // display attribute of <identity>
    std::string target;            // uri attribute of <target>
    /// <param pname pvalue> of <target>, in document order ("+sip.rendering" = "yes", say).
    std::vector<std::pair<std::string, std::string>> targetParams;
    bool operator==(const DialogParticipant&) const = default;
};

/// One <dialog> of a dialog-info document.
struct DialogInfoDialog {
    std::string id;
    std::string callId;
    std::string localTag;
    std::string remoteTag;
    std::string direction;         // "initiator", "recipient" or empty
    std::string state;             // trying, proceeding, early, confirmed, terminated
    std::string stateEvent;        // event attribute of <state>, may be empty
    std::string stateCode;         // code attribute of <state>, may be empty
    std::string duration;          // seconds as written, may be empty
    /// <replaces>: the dialog this one replaced (RFC 3891); all three empty when absent.
    std::string replacesCallId;
    std::string replacesLocalTag;
    std::string replacesRemoteTag;
    std::string referredBy;        // URI of <referred-by>, may be empty
    std::string referredByDisplay; // its display attribute
    DialogParticipant local;
    DialogParticipant remote;
    bool operator==(const DialogInfoDialog&) const = default;
};

/// A dialog-info document encoded once for many subscriptions: the version is per
/// subscription (RFC 4235 section 4.1), so only it is written per watcher.
/// Thread: plain value type.
struct DialogInfoText {
    std::string head;   // up to the value of the version attribute
    std::string tail;   // after it
    [[nodiscard]] std::string withVersion(std::uint32_t version) const;
};

/// application/dialog-info+xml (RFC 4235): the body of "dialog" NOTIFYs, as a typed view.
/// Thread: plain value type.
class DialogInfoContents {
public:
    std::uint32_t version = 0;
    std::string state = "full";    // "full" or "partial"
    std::string entity;
    std::vector<DialogInfoDialog> dialogs;

    /// False when the text is not well-formed XML, has a document type declaration, is not
    /// a dialog-info document, or lacks or misstates version, state, entity, a dialog id,
    /// a dialog's state, an attribute of <replaces> or of a target's <param>.
    [[nodiscard]] static bool parse(std::string_view text, DialogInfoContents& out);
    [[nodiscard]] std::string encode() const;
    /// The text of encode() around the version, for sending the same state to many watchers.
    [[nodiscard]] DialogInfoText encodeShared() const;
    bool operator==(const DialogInfoContents&) const = default;
};

} // namespace sip
