/*
 * Draws new item ids and turns texts and file names into ids of one canonical spelling. A drawn id
 * takes two words and a code from the allocator's random source, and is drawn again while its
 * upper-cased form is taken. Reading splits off the prefix, tries the numbered form, then the word
 * form, and rebuilds the text, so differences in case and zero padding disappear. The default
 * random source is either a seeded sequence or a keyed hash of a counter and the clock.
 */
#include "plan/ids.h"

#include <array>
#include <atomic>
#include <chrono>
#include <random>
#include <vector>

#include "base/env.h"
#include "base/unicode.h"

namespace {

constexpr std::array<std::string_view, 99> kAdjectives = {
    "able",    "amber",    "ample",  "azure",    "bold",    "brave",    "breezy", "bright",
    "brisk",   "calm",     "candid", "cheery",   "civic",   "clever",   "cosmic", "cozy",
    "crisp",   "curious",  "dapper", "daring",   "deft",    "eager",    "early",  "easy",
    "elegant", "epic",     "fair",   "fancy",    "fast",    "fearless", "fond",   "frank",
    "fresh",   "friendly", "frosty", "gentle",   "giddy",   "glad",     "golden", "grand",
    "green",   "happy",    "hardy",  "hearty",   "honest",  "humble",   "jolly",  "jovial",
    "keen",    "kind",     "lively", "loyal",    "lucky",   "lunar",    "magic",  "mellow",
    "merry",   "mighty",   "misty",  "modest",   "neat",    "nimble",   "noble",  "plucky",
    "polite",  "proud",    "quick",  "quiet",    "rapid",   "ready",    "regal",  "rosy",
    "royal",   "rustic",   "silent", "silver",   "simple",  "sleek",    "smart",  "snowy",
    "solar",   "sound",    "spry",   "steady",   "stellar", "sturdy",   "sunny",  "super",
    "sweet",   "swift",    "tidy",   "tranquil", "trusty",  "upbeat",   "vivid",  "warm",
    "wise",    "witty",    "zesty",
};

constexpr std::array<std::string_view, 85> kNouns = {
    "alpaca",  "apple",   "badger", "beaver",  "bison",    "cedar",   "cherry",  "clover",
    "comet",   "condor",  "coral",  "cougar",  "coyote",   "crane",   "cricket", "dolphin",
    "dove",    "eagle",   "falcon", "ferret",  "finch",    "fox",     "gazelle", "gecko",
    "ginkgo",  "heron",   "ibis",   "iguana",  "jaguar",   "kestrel", "kiwi",    "koala",
    "lemur",   "lily",    "lotus",  "lynx",    "magpie",   "mango",   "maple",   "marlin",
    "meadow",  "mink",    "moose",  "narwhal", "newt",     "ocelot",  "olive",   "orca",
    "osprey",  "otter",   "owl",    "panda",   "panther",  "parrot",  "peach",   "pelican",
    "pepper",  "pine",    "plum",   "puffin",  "quail",    "rabbit",  "raven",   "robin",
    "salmon",  "sparrow", "spruce", "squid",   "starling", "stork",   "swan",    "tapir",
    "thistle", "tiger",   "toucan", "trout",   "tulip",    "turtle",  "walnut",  "walrus",
    "willow",  "wombat",  "wren",   "yak",     "zebra",
};

// Too few initialisers would still compile and leave empty words at the end of a list, giving ids
// like "BUG--otter-7K2Q"; testing the last word catches that.
static_assert(!kAdjectives.back().empty() && !kNouns.back().empty());

constexpr std::string_view kCodeAlphabet = "23456789ABCDEFGHJKMNPQRSTUVWXYZ";

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_id_word(std::string_view word) {
    if (word.size() < 2 || word.size() > 12) return false;
    for (char c : word)
        if (!is_ascii_letter(c)) return false;
    return true;
}

// Cuts off at most max_parts - 1 pieces and keeps the rest whole, separators included: "a-b-c-d-e"
// with 4 gives "a", "b", "c" and "d-e". An empty text gives one empty part.
std::vector<std::string_view> split(std::string_view text, char separator, std::size_t max_parts) {
    std::vector<std::string_view> parts;
    while (parts.size() + 1 < max_parts) {
        const std::size_t at = text.find(separator);
        if (at == std::string_view::npos) break;
        parts.push_back(text.substr(0, at));
        text.remove_prefix(at + 1);
    }
    parts.push_back(text);
    return parts;
}

struct PrefixSplit {
    ItemKind kind;
    std::string_view rest;
};

std::optional<PrefixSplit> split_prefix(std::string_view text) {
    const std::size_t dash = text.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const std::optional<ItemKind> kind = prefix_kind(text.substr(0, dash));
    if (!kind) return std::nullopt;
    return PrefixSplit{*kind, text.substr(dash + 1)};
}

// A run of 1 to 9 ASCII digits never overflows 32 bits.
std::optional<ItemId> numbered_id(ItemKind kind, std::string_view digits) {
    if (digits.empty() || digits.size() > 9) return std::nullopt;
    std::uint32_t number = 0;
    for (char c : digits) {
        if (!is_ascii_digit(c)) return std::nullopt;
        number = number * 10 + static_cast<std::uint32_t>(c - '0');
    }
    // The text is rebuilt from the number, so "BUG-7" and "BUG-00007" both become "BUG-0007".
    return ItemId{numbered_id_text(kind, number), number, kind};
}

// Reads three parts without checking the count, so callers must pass at least three; further parts
// are ignored.
std::optional<ItemId> word_id_from_parts(ItemKind kind,
                                         const std::vector<std::string_view>& parts) {
    if (!is_id_word(parts[0]) || !is_id_word(parts[1]) || !is_valid_id_code(parts[2]))
        return std::nullopt;
    return word_id(kind, parts[0], parts[1], parts[2]);
}

// Digits only, one optional leading "+", no overflow.
std::optional<std::uint64_t> id_seed() {
    const std::optional<std::string> value = env_utf8("QUORBEL_ID_SEED");
    if (!value) return std::nullopt;
    std::string_view digits = *value;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t seed = 0;
    for (char c : digits) {
        if (!is_ascii_digit(c)) return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, as unsigned arithmetic would wrap silently.
        // 18446744073709551615 passes, because 1844674407370955161 is just the limit for a last
        // digit of 5; for a 6 the limit is one lower and the seed is refused.
        if (seed > (UINT64_MAX - digit) / 10) return std::nullopt;
        seed = seed * 10 + digit;
    }
    return seed;
}

// Computes value n of the SplitMix64 sequence directly, so the caller keeps only a count.
// Subtracting the constant equals adding its two's complement, since unsigned arithmetic wraps.
std::uint64_t seeded_draw(std::uint64_t seed, std::uint64_t n) {
    std::uint64_t z = seed - (n + 1) * 0x61C8864680B583EBull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::uint64_t rotl(std::uint64_t x, int b) {
    return (x << b) | (x >> (64 - b));
}

// SipHash-2-4 of two 64-bit words.
std::uint64_t siphash(std::uint64_t k0, std::uint64_t k1, std::uint64_t m0, std::uint64_t m1) {
    std::uint64_t v0 = 0x736f6d6570736575ull ^ k0, v1 = 0x646f72616e646f6dull ^ k1;
    std::uint64_t v2 = 0x6c7967656e657261ull ^ k0, v3 = 0x7465646279746573ull ^ k1;
    const auto round = [&] {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    };
    // The message is 16 bytes long, so SipHash closes it with a block that holds only that length,
    // in its top byte.
    for (std::uint64_t m : {m0, m1, std::uint64_t{16} << 56}) {
        v3 ^= m;
        round();
        round();
        v0 ^= m;
    }
    v2 ^= 0xff;
    for (int i = 0; i < 4; ++i) round();
    return v0 ^ v1 ^ v2 ^ v3;
}

struct HashKeys {
    std::uint64_t k0 = 0, k1 = 0;
};

HashKeys system_random_keys() {
    HashKeys keys;
    try {
        std::random_device device;
        keys.k0 = (std::uint64_t{device()} << 32) ^ device();
        keys.k1 = (std::uint64_t{device()} << 32) ^ device();
    } catch (...) {
        // No system source: the time and the thread's address still differ between runs.
        static thread_local int anchor = 0;
        keys.k0 = static_cast<std::uint64_t>(
            std::chrono::high_resolution_clock::now().time_since_epoch().count());
        keys.k1 = reinterpret_cast<std::uintptr_t>(&anchor);
    }
    return keys;
}

// The keys belong to one thread but the counter to all of them, so calls get different n even if
// the clock stands still or two threads hold equal keys. Relaxed order is enough because only the
// distinctness of n matters.
std::uint64_t unpredictable_draw() {
    static std::atomic<std::uint64_t> counter{0};
    static thread_local const HashKeys keys = system_random_keys();
    const std::uint64_t n = counter.fetch_add(1, std::memory_order_relaxed);
    const auto nanos =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count());
    return siphash(keys.k0, keys.k1, n, nanos);
}

}  // namespace

std::string_view id_prefix(ItemKind kind) {
    switch (kind) {
        case ItemKind::Feature:
            return "FEAT";
        case ItemKind::Bug:
            return "BUG";
        case ItemKind::Task:
            return "TASK";
        case ItemKind::Unknown:
            break;
    }
    return {};
}

std::string_view item_kind_word(ItemKind kind) {
    switch (kind) {
        case ItemKind::Feature:
            return "feature";
        case ItemKind::Bug:
            return "bug";
        case ItemKind::Task:
            return "task";
        case ItemKind::Unknown:
            break;
    }
    return {};
}

// The seed is read again on each call, and a malformed one counts as none. The count is per thread
// and moves only on seeded draws, so with one seed each thread gets the same sequence.
std::uint64_t next_id_random() {
    if (const std::optional<std::uint64_t> seed = id_seed()) {
        static thread_local std::uint64_t draws = 0;
        return seeded_draw(*seed, draws++);
    }
    return unpredictable_draw();
}

// Takes the adjective, the noun and then the code characters from the source; a seeded run repeats
// its ids only while this order stays. Entries of `used` must be upper-cased, or a taken id would
// go unnoticed.
std::string generate_item_id(IdAllocator& allocator, ItemKind kind) {
    for (;;) {
        const std::string_view adjective = kAdjectives[allocator.random() % kAdjectives.size()];
        const std::string_view noun = kNouns[allocator.random() % kNouns.size()];
        std::string code(4, ' ');
        // A code without a digit could not be read back as an id, so all four characters are drawn
        // again until one is a digit.
        do {
            for (char& c : code) c = kCodeAlphabet[allocator.random() % kCodeAlphabet.size()];
        } while (!is_valid_id_code(code));
        std::string id = std::string(id_prefix(kind)) + "-" + std::string(adjective) + "-" +
                         std::string(noun) + "-" + code;
        // The insertion tests and reserves in one step; a taken id starts a whole new draw. The
        // caller gets the canonical spelling, not the upper-cased one.
        if (allocator.used.insert(unicode_upper(id)).second) return id;
    }
}

// The required digit keeps plain words from passing as a code: "BUG-login-crash-page" is no id,
// because "page" has only letters.
bool is_valid_id_code(std::string_view code) {
    if (code.size() != 4) return false;
    bool digit = false;
    for (char c : code) {
        if (!is_ascii_letter(c) && !is_ascii_digit(c)) return false;
        digit = digit || is_ascii_digit(c);
    }
    return digit;
}

std::optional<ItemKind> prefix_kind(std::string_view text) {
    // Unknown is left out because its empty prefix would match the empty text before the dash in
    // "-0012".
    for (ItemKind kind : {ItemKind::Feature, ItemKind::Bug, ItemKind::Task})
        if (equals_ascii_nocase(text, id_prefix(kind))) return kind;
    return std::nullopt;
}

ItemId word_id(ItemKind kind, std::string_view adjective, std::string_view noun,
               std::string_view code) {
    return ItemId{std::string(id_prefix(kind)) + "-" + unicode_lower(adjective) + "-" +
                      unicode_lower(noun) + "-" + unicode_upper(code),
                  std::nullopt, kind};
}

std::string numbered_id_text(ItemKind kind, std::uint32_t number) {
    std::string digits = std::to_string(number);
    // The test keeps the unsigned subtraction from wrapping: 12 becomes "0012", while 12345 stays
    // as it is.
    if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
    return std::string(id_prefix(kind)) + "-" + digits;
}

std::optional<ItemId> parse_item_id(std::string_view text) {
    const std::optional<PrefixSplit> split_id = split_prefix(trim_unicode_space(text));
    if (!split_id) return std::nullopt;
    if (std::optional<ItemId> numbered = numbered_id(split_id->kind, split_id->rest))
        return numbered;
    // The limit of 4 makes a surplus visible: "BUG-brave-otter-7K2Q-login" gives four parts and is
    // refused, since here the whole text must be the id.
    const std::vector<std::string_view> parts = split(split_id->rest, '-', 4);
    if (parts.size() != 3) return std::nullopt;
    return word_id_from_parts(split_id->kind, parts);
}

std::optional<ItemId> id_from_name(std::string_view name) {
    const std::optional<PrefixSplit> split_id = split_prefix(name);
    if (!split_id) return std::nullopt;
    const std::string_view rest = split_id->rest;

    std::size_t digits = 0;
    while (digits < rest.size() && is_ascii_digit(rest[digits])) ++digits;
    // The number must stop at the name's end or at one of these characters: "BUG-0012-login" gives
    // BUG-0012, while "BUG-0012b" falls through to the word form and fails there.
    if (digits >= 1 && digits <= 9 &&
        (digits == rest.size() ||
         std::string_view("-. _").find(rest[digits]) != std::string_view::npos))
        return numbered_id(split_id->kind, rest.substr(0, digits));

    // Cutting at the first dot drops a file extension, so "BUG-brave-otter-7K2Q.md" has the code
    // "7K2Q". A slug after the code lands in the fourth part, which is not looked at.
    const std::vector<std::string_view> parts = split(rest.substr(0, rest.find('.')), '-', 4);
    if (parts.size() < 3) return std::nullopt;
    return word_id_from_parts(split_id->kind, parts);
}
