// The main window's command ids, named once, and the accelerator table that reaches them.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

/// The id of a menu entry, accelerator or toolbar button; shares its numbers with the control ids.
using CommandId = std::uint16_t;

namespace command {
inline constexpr CommandId open_repository = 1001;
inline constexpr CommandId save = 1002;
inline constexpr CommandId close_tab = 1003;
inline constexpr CommandId settings = 1004;
inline constexpr CommandId exit_app = 1005;
inline constexpr CommandId add_favorite = 1006;
inline constexpr CommandId refresh = 1007;
inline constexpr CommandId open_in_explorer = 1008;
inline constexpr CommandId recent_first = 1100;
inline constexpr CommandId recent_last = 1109;
inline constexpr CommandId undo = 1201;
inline constexpr CommandId redo = 1202;
inline constexpr CommandId cut = 1203;
inline constexpr CommandId copy = 1204;
inline constexpr CommandId paste = 1205;
inline constexpr CommandId select_all = 1206;
inline constexpr CommandId find = 1207;
inline constexpr CommandId replace = 1208;
inline constexpr CommandId find_next = 1209;
inline constexpr CommandId toggle_checkbox = 1210;
inline constexpr CommandId attach_files = 1211;
inline constexpr CommandId view_source = 1301;
inline constexpr CommandId view_split = 1302;
inline constexpr CommandId view_preview = 1303;
inline constexpr CommandId toggle_preview = 1304;
inline constexpr CommandId toggle_split = 1305;
inline constexpr CommandId hide_done = 1306;
inline constexpr CommandId filter_all = 1307;
inline constexpr CommandId filter_open = 1308;
inline constexpr CommandId filter_done = 1309;
inline constexpr CommandId assistant = 1310;
inline constexpr CommandId attachments_page = 1311;
inline constexpr CommandId document_page = 1312;
inline constexpr CommandId new_menu = 1400;
inline constexpr CommandId new_feature = 1401;
inline constexpr CommandId new_bug = 1402;
inline constexpr CommandId new_task = 1403;
inline constexpr CommandId approve = 1404;
inline constexpr CommandId revoke = 1405;
inline constexpr CommandId mark_verified = 1406;
inline constexpr CommandId open_spec = 1407;
inline constexpr CommandId reveal_document = 1408;
inline constexpr CommandId renumber_duplicates = 1409;
inline constexpr CommandId complete_with_ai = 1410;
inline constexpr CommandId check_progress = 1411;
inline constexpr CommandId check_folder = 1412;
inline constexpr CommandId open_selected_item = 1413;
inline constexpr CommandId expand_spec = 1414;
inline constexpr CommandId status_first = 1450;
inline constexpr CommandId status_last = 1459;
inline constexpr CommandId priority_first = 1480;
inline constexpr CommandId priority_last = 1489;
inline constexpr CommandId set_up = 1501;
inline constexpr CommandId move_plans = 1502;
inline constexpr CommandId remove_favorite = 1503;
inline constexpr CommandId remove_recent = 1504;
inline constexpr CommandId clear_recents = 1505;
inline constexpr CommandId licenses = 1601;
inline constexpr CommandId about = 1602;
inline constexpr CommandId approve_toggle = 1701;
}  // namespace command

/// One accelerator: a virtual-key code, its command and the modifiers (0 or 1 each).
struct AccelEntry {
    std::uint16_t key;
    CommandId command;
    std::uint8_t ctrl;
    std::uint8_t shift;
    std::uint8_t alt;
};

/// The 23 accelerators in table order.
std::span<const AccelEntry> accelerator_rows();
/// FVIRTKEY, plus FCONTROL, FSHIFT and FALT for the row's modifiers.
BYTE accel_flags(const AccelEntry& row);
/// One ACCEL per row, in row order.
std::vector<ACCEL> accelerator_accels();
/// The accelerator table of the rows; null when the system refuses it. The caller owns it.
HACCEL create_accelerator_table();
/// The command of the row whose key is `key` and whose modifiers equal exactly the given key
/// states; none when no row matches.
std::optional<CommandId> accelerator_command(std::uint16_t key, bool ctrl, bool shift, bool alt);

/// The icon of a command (an index of the glyph table), or kNoIcon.
std::uint8_t command_icon(std::uint16_t id);
