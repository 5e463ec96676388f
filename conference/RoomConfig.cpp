/*
 * Supplies a room's layout and checks the values it is configured with. A room starts with cells
 * derived from its layout code; loadLayoutInfo replaces them with those of a JSON file, which must
 * pass readLayout and then isValid, and otherwise puts the derived cells back. The small functions
 * between them check or normalise single settings, and room ids come from one counter shared by
 * the whole process.
 */
#include "conference/RoomConfig.hpp"

#include <rapidjson/document.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <iterator>
#include <set>

namespace Vantrel::conference {

namespace {

// fetch_add returns the value before the increment, so the first id is 100 and the next 101. Being
// atomic, it gives concurrent callers different ids.
std::atomic<std::int32_t> gRoomIds{100};

// The field order matters to the brace lists below: {0, 50, 50, 100} is top 0, left 50, width 50,
// height 100, the right half of the picture.
struct Cell {
    std::int32_t top, left, width, height;
};

// Never returns an empty list: codes without a case of their own get the grid of nine. The
// position in the list becomes the participantId.
std::vector<Cell> defaultCells(std::int32_t layout)
{
    switch (layout) {
    case 0:
    case 1:
        return {{0, 0, 100, 100}};
    case 2:
        return {{0, 0, 50, 100}, {0, 50, 50, 100}};
    case 3:
        return {{0, 0, 50, 100}, {0, 50, 50, 50}, {50, 50, 50, 50}};
    case 4:
        return {{0, 0, 50, 50}, {0, 50, 50, 50}, {50, 0, 50, 50}, {50, 50, 50, 50}};
    case 5:
    case 6:
        // Only the last cell is 34 wide and high, so that it ends at 66 + 34 = 100; the cells of
        // 33 beside it end at 99.
        return {{0, 0, 66, 66}, {0, 66, 33, 33}, {33, 66, 33, 33}, {66, 0, 33, 33}, {66, 33, 33, 33}, {66, 66, 34, 34}};
    default: {
        std::vector<Cell> grid;
        // Filled row by row, so index 4 is the centre cell at top 33, left 33.
        for (const std::int32_t top : {0, 33, 66}) {
            for (const std::int32_t left : {0, 33, 66}) {
                grid.push_back({top, left, 33, 33});
            }
        }
        return grid;
    }
    }
}

/// An integer member of `object` within [low, high].
bool intIn(const rapidjson::Value& object, const char* key, std::int32_t low, std::int32_t high, std::int32_t& out)
{
    const auto member = object.FindMember(key);
    // IsInt also turns away 1.0, "1" and numbers beyond 32 bits. `out` keeps its old value on
    // every failure.
    if (member == object.MemberEnd() || !member->value.IsInt()) {
        return false;
    }
    const int value = member->value.GetInt();
    if (value < low || value > high) {
        return false;
    }
    out = value;
    return true;
}

bool textOf(const rapidjson::Value& object, const char* key, std::string& out)
{
    const auto member = object.FindMember(key);
    if (member == object.MemberEnd() || !member->value.IsString()) {
        return false;
    }
    // Taking the length from the parser keeps a text with an embedded null character whole.
    out.assign(member->value.GetString(), member->value.GetStringLength());
    return true;
}

/// Fills `info` in the file's order; false at the first member missing or out of range.
bool readLayout(const rapidjson::Value& root, LayoutInfo& info)
{
    if (!intIn(root, "autochange", 0, 1, info.autochange) || !intIn(root, "maxParticipants", 2, 9, info.maxParticipants) ||
        !textOf(root, "backgroundImage", info.backgroundImage) || !textOf(root, "loginlogoImage", info.loginlogoImage) ||
        !textOf(root, "welcomeTone", info.welcomeTone) ||
        !intIn(root, "voiceActivityDetection", 0, 2, info.voiceActivityDetection) ||
        !intIn(root, "newParticipantNotify", 0, 1, info.newParticipantNotify)) {
        return false;
    }
    const auto caption = root.FindMember("displayName");
    if (caption == root.MemberEnd() || !caption->value.IsObject()) {
        return false;
    }
    // captionEnable is a bool while intIn writes an integer, hence the local.
    std::int32_t enable = 0;
    if (!intIn(caption->value, "enable", 0, 1, enable)) {
        return false;
    }
    info.captionEnable = enable == 1;
    if (!intIn(caption->value, "textSize", 1, 9, info.captionTextSize) ||
        !intIn(caption->value, "position", 0, 2, info.captionPosition)) {
        return false;
    }
    // The array must hold exactly maxParticipants items, so that member has to be read first.
    const auto cells = root.FindMember("participants");
    if (cells == root.MemberEnd() || !cells->value.IsArray() ||
        cells->value.Size() != static_cast<rapidjson::SizeType>(info.maxParticipants)) {
        return false;
    }
    // Drops the cells the room had before, which the new ones would otherwise be appended to.
    info.cells.clear();
    for (const auto& item : cells->value.GetArray()) {
        LayoutParticipant cell;
        if (!item.IsObject() || !intIn(item, "participantId", 0, info.maxParticipants - 1, cell.participantId) ||
            !intIn(item, "top", 0, 100, cell.top) || !intIn(item, "left", 0, 100, cell.left) ||
            !intIn(item, "width", 0, 100, cell.width) || !intIn(item, "height", 0, 100, cell.height) ||
            !intIn(item, "videoAlignment", 0, 3, cell.videoAlignment) ||
            !textOf(item, "backgroundImage", cell.backgroundImage)) {
            return false;
        }
        info.cells.push_back(std::move(cell));
    }
    return true;
}

} // namespace

// The 64-bit parameter lets a wider value be checked before it is narrowed: 4294967297 is refused
// here, but as a 32-bit integer it would be 1.
bool isResolutionCode(std::int64_t code)
{
    return code >= 1 && code <= 8;
}

const char* resolutionName(std::int32_t code)
{
    static const char* const kNames[] = {"QCIF", "CIF", "VGA", "SVGA", "XVGA", "720P", "QVGA", "1080P"};
    // Codes start at 1 and the array at 0: code 6 reads index 5, "720P".
    return isResolutionCode(code) ? kNames[code - 1] : "CIF";
}

// 5, 7 and 8 are refused, although defaultCells would return cells for them.
bool isLayoutCode(std::int64_t code)
{
    return code == 0 || code == 1 || code == 2 || code == 3 || code == 4 || code == 6 || code == 9;
}

std::string promptLanguage(const std::string& text)
{
    std::string upper = text;
    // The unsigned char parameter is needed because std::toupper is undefined for negative values,
    // which a plain char can hold for non-ASCII text.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return upper == "ENGLISH" || upper == "CHINESE" ? upper : std::string();
}

std::uint32_t roomLines(std::uint32_t asked)
{
    // 0 becomes 1, so a room has at least one line.
    return std::clamp<std::uint32_t>(asked, 1, kMaxRoomLines);
}

std::int32_t nextRoomId()
{
    return gRoomIds.fetch_add(1);
}

// Looks for duplicate ids only. Together with readLayout's checks on count and range this means
// each id occurs exactly once: for 4 participants, 0 to 3.
bool LayoutInfo::isValid() const
{
    std::set<std::int32_t> ids;
    for (const auto& cell : cells) {
        if (!ids.insert(cell.participantId).second) {
            return false;
        }
    }
    return true;
}

MCURoom::MCURoom()
{
    setDefaultLayoutInfo();
}

std::int32_t MCURoom::getResolution() const
{
    return isResolutionCode(resolution) ? resolution : kDefaultResolution;
}

// Rewrites the participant count, autochange and the cells, and leaves the other layout fields as
// they are. Layout 0 gets count 0 and autochange 1 but still stores one full-size cell; layout 4
// gets count 4 and autochange 0.
void MCURoom::setDefaultLayoutInfo()
{
    const auto cells = defaultCells(layout);
    layoutInfo.maxParticipants = layout == 0 ? 0 : static_cast<std::int32_t>(cells.size());
    layoutInfo.autochange = layout == 0 ? 1 : 0;
    layoutInfo.cells.clear();
    for (std::size_t i = 0; i < cells.size(); ++i) {
        LayoutParticipant cell;
        cell.participantId = static_cast<std::int32_t>(i);
        cell.top = cells[i].top;
        cell.left = cells[i].left;
        cell.width = cells[i].width;
        cell.height = cells[i].height;
        layoutInfo.cells.push_back(cell);
    }
}

bool MCURoom::loadLayoutInfo(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (path.empty() || !in) {
        setDefaultLayoutInfo();
        return false;
    }
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    rapidjson::Document document;
    document.Parse(text.c_str(), text.size());
    // The order matters: readLayout needs an object as root, and isValid looks at the cells it has
    // just filled in.
    if (document.HasParseError() || !document.IsObject() || !readLayout(document, layoutInfo) ||
        !layoutInfo.isValid()) {
        // readLayout writes straight into layoutInfo and may have stopped halfway, so the count
        // and cells must be made consistent again.
        setDefaultLayoutInfo();
        return false;
    }
    return true;
}

// A tenant without an entry gives an empty string, the same as one whose stored domain is empty.
std::string ServerSettings::getDomain(const std::string& tenant) const
{
    const auto found = domains.find(tenant);
    return found == domains.end() ? std::string() : found->second;
}

} // namespace Vantrel::conference
