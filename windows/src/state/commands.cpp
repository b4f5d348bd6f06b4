/*
 * Resolves shortcuts to command ids and ids to icon indexes from fixed data. One row table feeds
 * both shortcut paths: a Win32 accelerator table built from converted ACCEL records, and a direct
 * lookup by key and modifier state, so a new row reaches both. Icons come from a separate switch
 * that knows nothing of the rows.
 */
#include "state/commands.h"

#include <array>

#include "ui/icons.h"

namespace {

// A key may repeat while its modifiers differ: 'D' with Ctrl is add_favorite, with Ctrl and Alt
// hide_done. Keep the size equal to the number of rows, as a larger one appends zeroed rows.
constexpr std::array<AccelEntry, 23> kAccelerators = {{
    {'O', command::open_repository, 1, 0, 0},
    {'S', command::save, 1, 0, 0},
    {'W', command::close_tab, 1, 0, 0},
    {VK_OEM_COMMA, command::settings, 1, 0, 0},
    {'D', command::add_favorite, 1, 0, 0},
    {VK_F5, command::refresh, 0, 0, 0},
    {'F', command::find, 1, 0, 0},
    {'H', command::replace, 1, 0, 0},
    {VK_F3, command::find_next, 0, 0, 0},
    {VK_RETURN, command::toggle_checkbox, 1, 0, 0},
    {VK_OEM_2, command::toggle_preview, 1, 0, 0},
    {VK_OEM_2, command::toggle_split, 1, 1, 0},
    {'D', command::hide_done, 1, 0, 1},
    {'L', command::assistant, 1, 1, 0},
    {'N', command::new_feature, 1, 0, 0},
    {'B', command::new_bug, 1, 1, 0},
    {'T', command::new_task, 1, 1, 0},
    {'A', command::approve_toggle, 1, 0, 1},
    {'V', command::mark_verified, 1, 0, 1},
    {'I', command::complete_with_ai, 1, 0, 1},
    {'E', command::expand_spec, 1, 0, 1},
    {'P', command::check_progress, 1, 0, 1},
    {'A', command::attachments_page, 1, 1, 0},
}};

}  // namespace

std::span<const AccelEntry> accelerator_rows() {
    return kAccelerators;
}

// Shift and alt must be exactly 0 or 1, because shifting puts them on the bits of FSHIFT (4) and
// FALT (16). Ctrl+Shift+L gives 1 | 8 | 4 = 13.
BYTE accel_flags(const AccelEntry& row) {
    return static_cast<BYTE>(FVIRTKEY | (row.ctrl ? FCONTROL : 0) | (row.shift << 2) |
                             (row.alt << 4));
}

std::vector<ACCEL> accelerator_accels() {
    std::vector<ACCEL> accels;
    for (const AccelEntry& row : kAccelerators)
        accels.push_back(ACCEL{accel_flags(row), row.key, row.command});
    return accels;
}

HACCEL create_accelerator_table() {
    std::vector<ACCEL> accels = accelerator_accels();
    // The system copies the records, so the local vector may go away afterwards.
    return CreateAcceleratorTableW(accels.data(), static_cast<int>(accels.size()));
}

// An extra modifier prevents a match: F5 finds refresh, Ctrl+F5 finds nothing.
std::optional<CommandId> accelerator_command(std::uint16_t key, bool ctrl, bool shift, bool alt) {
    for (const AccelEntry& row : kAccelerators) {
        if (row.key == key && (row.ctrl != 0) == ctrl && (row.shift != 0) == shift &&
            (row.alt != 0) == alt)
            return row.command;
    }
    return std::nullopt;
}

// Control ids are accepted as well: 151, the add_attachment button, shares icon 8 with the command
// attach_files (1211). An id without a case, such as close_tab (1003), gets kNoIcon.
std::uint8_t command_icon(std::uint16_t id) {
    switch (id) {
        case 1400:
        case 1401:
        case 1402:
        case 1403:
            return 0;
        case 1404:
        case 1701:
            return 1;
        case 1406:
            return 2;
        case 1301:
            return 3;
        case 1302:
            return 4;
        case 1303:
            return 5;
        case 1306:
            return 6;
        case 1310:
        case 1410:
        case 1414:
            return 7;
        case 151:
        case 1211:
            return 8;
        case 153:
        case 1001:
        case 1008:
        case 1408:
            return 11;
        case 1002:
            return 12;
        case 1004:
            return 13;
        case 1201:
            return 14;
        case 1202:
            return 15;
        case 1203:
            return 16;
        case 1204:
            return 17;
        case 1205:
            return 18;
        case 1207:
        case 1208:
        case 1209:
            return 19;
        case 1007:
        case 1411:
        case 1412:
            return 20;
        case 1006:
            return 21;
        case 1601:
        case 1602:
            return 22;
        default:
            return kNoIcon;
    }
}
