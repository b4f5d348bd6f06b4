// Item kinds and item ids: the word-and-code ids that are drawn for new items, and the legacy
// numbered ids that are still read.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

enum class ItemKind { Feature, Bug, Task, Unknown };

/// The id prefix of a kind: "FEAT", "BUG" or "TASK"; empty for `Unknown`.
std::string_view id_prefix(ItemKind kind);
/// The type word of a kind in front matter: "feature", "bug" or "task"; empty for `Unknown`.
std::string_view item_kind_word(ItemKind kind);

/// A parsed id: canonical text, the number of a legacy numbered id, the kind of its prefix.
struct ItemId {
    std::string text;
    std::optional<std::uint32_t> number;
    ItemKind kind = ItemKind::Unknown;

    bool operator==(const ItemId&) const = default;
};

/// The next value for id drawing: repeatable per thread when `QUORBEL_ID_SEED` holds an
/// unsigned decimal number, unpredictable otherwise.
std::uint64_t next_id_random();

using IdRandomSource = std::function<std::uint64_t()>;

/// The context of id drawing: the upper-cased ids taken so far and the random source.
struct IdAllocator {
    std::unordered_set<std::string> used;
    IdRandomSource random = next_id_random;
};

/// Draws an id of a known kind that isn't in `used` (compared upper-cased) and adds it there.
std::string generate_item_id(IdAllocator& allocator, ItemKind kind);

/// Whether `code` can be an id's code: 4 ASCII letters or digits, at least one a digit.
bool is_valid_id_code(std::string_view code);
/// The kind whose prefix equals `text`, ASCII letters compared without regard to case.
std::optional<ItemKind> prefix_kind(std::string_view text);
/// The word id PREFIX-adjective-noun-CODE, words lower-cased and the code upper-cased.
ItemId word_id(ItemKind kind, std::string_view adjective, std::string_view noun,
               std::string_view code);
/// The legacy id text: prefix, "-" and the number with at least four digits.
std::string numbered_id_text(ItemKind kind, std::uint32_t number);
/// The id written in `text` (front matter, the assistant), trimmed; none when it is no id.
std::optional<ItemId> parse_item_id(std::string_view text);
/// The id a file or folder name begins with; none when it begins with no id.
std::optional<ItemId> id_from_name(std::string_view name);
