/*
 * Reads JSON text in a strict and a plain way, looks up members and writes compact text. The
 * strict way passes the text through a counting iterator to an event reader, which builds the
 * value itself so that it can notice repeated keys and run the caller's check before a value is
 * stored. Iterator and reader share one position record: the first advances it, the second quotes
 * it in refusals. The plain way leaves the building to the library.
 */
#include "base/json_io.h"

#include <iterator>
#include <set>
#include <vector>

namespace {

// The column is the number of bytes taken on the current line, so it is 3 once the third byte has
// been read.
struct TextPosition {
    std::size_t line = 1;
    std::size_t column = 0;
};

// Counts lines and columns as the JSON reader takes characters, so that the reader's events
// can be placed in the text.
class CountingIterator {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator(const char* at, TextPosition* position) : at_(at), position_(position) {}
    reference operator*() const { return *at_; }
    CountingIterator& operator++() {
        if (*at_ == '\n') {
            ++position_->line;
            position_->column = 0;
        } else {
            ++position_->column;
        }
        ++at_;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const CountingIterator& other) const { return at_ == other.at_; }
    bool operator!=(const CountingIterator& other) const { return at_ != other.at_; }

  private:
    const char* at_;
    // Shared by all copies of the iterator, so the count survives when the library copies or moves
    // them.
    TextPosition* position_;
};

using Json = nlohmann::json;

// The reader's own text, without the name of its exception in brackets.
std::string reader_fault_text(const std::exception& error) {
    std::string text = error.what();
    if (!text.empty() && text.front() == '[') {
        const auto end = text.find("] ");
        if (end != std::string::npos) text.erase(0, end + 2);
    }
    return text;
}

// Receives the parser's events; returning false stops the parse. Between values, `open_` holds the
// containers still being filled, innermost last, `keys_` one set per open object, and `path_` one
// step fewer than `open_`, because the outermost value has no step.
class StrictReader {
  public:
    StrictReader(const JsonCheck& check, const TextPosition& position)
        : check_(check), position_(position) {}

    bool null() { return add(Json(nullptr)); }
    bool boolean(bool value) { return add(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return add(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return add(Json(value)); }
    bool number_float(Json::number_float_t value, const std::string&) { return add(Json(value)); }
    bool string(std::string& value) { return add(Json(std::move(value))); }
    bool binary(Json::binary_t&) { return refuse("binary values aren't JSON"); }

    bool start_object(std::size_t) {
        if (!open(Json::object())) return false;
        keys_.emplace_back();
        return true;
    }
    bool key(std::string& key) {
        // The object itself would silently take the second value, so the names seen are kept apart
        // and a repeat is refused before its value is read.
        if (!keys_.back().insert(key).second) return refuse("duplicate key \"" + key + "\"");
        pending_key_ = key;
        return true;
    }
    bool end_object() {
        // Runs before `close`, while `path_` still leads to this object.
        if (check_) {
            if (auto fault = check_(path_, *open_.back(), JsonEvent::ObjectEnd))
                return refuse(*fault);
        }
        keys_.pop_back();
        close();
        return true;
    }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array() {
        close();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        if (!fault_) {
            fault_ = reader_fault_text(error);
        }
        return false;
    }

    Json take() { return std::move(root_); }
    const std::optional<std::string>& fault() const { return fault_; }

  private:
    // Names how far the text has been taken, which can lie beyond the start of the refused value.
    bool refuse(const std::string& text) {
        fault_ = text + " at line " + std::to_string(position_.line) + ", column " +
                 std::to_string(position_.column);
        return false;
    }

    // Places a new value under the innermost open container, after checking it.
    Json* place(Json value) {
        if (open_.empty()) {
            if (check_) {
                if (auto fault = check_(path_, value, JsonEvent::Value)) {
                    refuse(*fault);
                    return nullptr;
                }
            }
            root_ = std::move(value);
            return &root_;
        }
        Json& parent = *open_.back();
        // The step goes on before the check, so the check sees the value's own place; an array's
        // third element gets index 2, the size before it is added.
        if (parent.is_object())
            path_.push_back({.key = pending_key_});
        else
            path_.push_back({.index = parent.size(), .in_array = true});
        if (check_) {
            if (auto fault = check_(path_, value, JsonEvent::Value)) {
                refuse(*fault);
                return nullptr;
            }
        }
        // The pointer may go into `open_`. It stays valid because a container grows only while it
        // is the innermost open one, so no element that moves is itself open.
        if (parent.is_object()) return &(parent[pending_key_] = std::move(value));
        parent.push_back(std::move(value));
        return &parent.back();
    }

    bool add(Json value) {
        if (!place(std::move(value))) return false;
        // A plain value is finished at once and gives its step back; a container keeps its step
        // until `close`.
        if (!open_.empty()) path_.pop_back();
        return true;
    }
    bool open(Json empty) {
        Json* placed = place(std::move(empty));
        if (!placed) return false;
        open_.push_back(placed);
        return true;
    }
    void close() {
        open_.pop_back();
        if (!open_.empty()) path_.pop_back();
    }

    const JsonCheck& check_;
    const TextPosition& position_;
    Json root_;
    std::vector<Json*> open_;
    std::vector<JsonStep> path_;
    std::vector<std::set<std::string>> keys_;
    std::string pending_key_;
    std::optional<std::string> fault_;
};

}  // namespace

std::expected<Json, std::string> parse_json_strict(std::string_view text, const JsonCheck& check) {
    TextPosition position;
    StrictReader reader(check, position);
    try {
        // The final `true` demands the end of the text after the value, so "1 2" is refused.
        const bool parsed = Json::sax_parse(CountingIterator(text.data(), &position),
                                            CountingIterator(text.data() + text.size(), &position),
                                            &reader, nlohmann::json::input_format_t::json, true);
        if (!parsed || reader.fault())
            return std::unexpected(reader.fault().value_or("the text isn't JSON"));
    } catch (const std::exception& error) {
        // Also catches what the caller's check throws, if it derives from std::exception.
        return std::unexpected(reader_fault_text(error));
    }
    return reader.take();
}

std::expected<Json, std::string> parse_json(std::string_view text) {
    try {
        return Json::parse(text);
    } catch (const std::exception& error) {
        return std::unexpected(reader_fault_text(error));
    }
}

const Json* json_member(const Json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    const auto found = value.find(key);
    // Points into `value`; a member holding JSON null still gives a non-null pointer.
    return found == value.end() ? nullptr : &*found;
}

const Json* json_path(const Json& value, std::initializer_list<std::string_view> keys) {
    const Json* at = &value;
    for (std::string_view key : keys) {
        at = json_member(*at, key);
        if (!at) return nullptr;
    }
    return at;
}

std::string compact_json(const Json& value) {
    // The replace handler matters: by default dump throws on invalid UTF-8.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}
