// The front-matter reader on any text, and the key edit: what it writes reads back, and it
// changes no other key.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "base/utf16.h"
#include "fuzz_util.h"
#include "plan/frontmatter.h"

namespace {

constexpr const char* kKeys[] = {"title",       "status",   "id",       "approved",
                                 "approved-on", "fix",      "verified", "done",
                                 "updated",     "priority", "x"};

// A character YAML can carry inside double quotes as it is (tab and line feed are escaped).
bool is_carried(char32_t c) {
    return c == '\t' || c == '\n' || (c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD && c != 0xFEFF) || (c >= 0x10000 && c <= 0x10FFFF);
}

bool is_plain_value(std::string_view value) {
    if (!is_valid_utf8(value)) return false;
    for (std::size_t pos = 0; pos < value.size();) {
        const Utf8Char c = decode_utf8(value, pos);
        if (!is_carried(c.code)) return false;
        pos += c.length;
    }
    return true;
}

bool has_nan(const YamlValue& value) {
    if (value.type == YamlType::Float && value.number != value.number) return true;
    for (const YamlValue& item : value.items)
        if (has_nan(item)) return true;
    for (const YamlEntry& entry : value.entries)
        if (has_nan(entry.key) || has_nan(entry.value)) return true;
    return false;
}

void check_other_keys_kept(const FrontMatter& before, const FrontMatter& after,
                           std::string_view key) {
    for (const YamlEntry& entry : before.values.entries) {
        if (entry.key.type != YamlType::String || entry.key.text == key) continue;
        const YamlValue* kept = front_matter_get(after, entry.key.text);
        if (!kept) std::fprintf(stderr, "the key \"%s\" is gone\n", entry.key.text.c_str());
        FUZZ_CHECK(kept != nullptr);
        FUZZ_CHECK(*kept == entry.value || has_nan(entry.value));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string key = kKeys[input.ConsumeIntegralInRange<std::size_t>(0, 10)];
    const std::string value = input.ConsumeRandomLengthString(64);
    const bool simple = input.ConsumeBool();
    const std::string rest = input.ConsumeRemainingBytesAsString();

    // Any text: located inside it, the body after the block, the edit inside the text.
    const FrontMatter read = parse_front_matter(rest);
    FUZZ_CHECK(read.body_start <= rest.size());
    if (const auto span = locate_front_matter(rest))
        FUZZ_CHECK(span->yaml_start <= span->yaml_end && span->yaml_end <= span->body_start &&
                   span->body_start <= rest.size());
    if (const auto edit = touch_updated_edit(rest); edit && is_valid_utf8(rest))
        FUZZ_CHECK(edit->start + edit->length <= utf8_to_utf16(rest).size());
    (void)front_matter_flag(read, key);
    (void)front_matter_string(read, key);

    if (auto written = set_front_matter_key(rest, key, value)) {
        const FrontMatter after = parse_front_matter(*written);
        const YamlValue* now = front_matter_get(after, key);
        FUZZ_CHECK(now && now->type == YamlType::String && now->text == value);
        check_other_keys_kept(read, after, key);
        FUZZ_CHECK(front_matter_body(*written) == front_matter_body(rest) || !read.present);
    }

    // In a plain block every value the editor can hold must be accepted and read back.
    if (simple && is_plain_value(value)) {
        const std::string text = "---\nid: FEAT-0001\ntitle: Old\nstatus: open\n---\n# Body\n";
        const auto written = set_front_matter_key(text, key, value);
        FUZZ_CHECK(written.has_value());
        check_other_keys_kept(parse_front_matter(text), parse_front_matter(*written), key);
    }
    return 0;
}
