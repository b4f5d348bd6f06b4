// A forward-only walk over an XML document as start, empty, end and text events.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

enum class XmlEventKind { Start, Empty, End, Text };

/// An attribute as the parser hands it over; `raw_value` still spells '&' as "&#38;" and keeps
/// references to declared entities, so read it through `xml_attribute`.
struct XmlAttribute {
    std::string_view prefix;
    std::string_view local_name;
    std::string_view raw_value;
};

/// One event. An empty element (`<c/>`) is one Empty event with no End; `<c></c>` is a Start
/// and an End. Text is character data with character references and the five predefined
/// entities replaced, possibly in several pieces; CDATA sections, comments and references to
/// other entities give no event. The views are valid during the callback only.
struct XmlEvent {
    XmlEventKind kind = XmlEventKind::Text;
    std::string_view local_name;  ///< The element's name after its first colon.
    std::string_view text;
    std::span<const XmlAttribute> attributes;
};

/// The value of the unprefixed attribute `name` of a Start or Empty event; none when absent,
/// empty when it holds an entity reference, which can't be decoded.
std::optional<std::string> xml_attribute(const XmlEvent& event, std::string_view name);

/// Calls `on_event` for each event in document order until the end or the first fatal error,
/// after which nothing more is reported. Nothing is fetched: no network, no external entity, no
/// external DTD; entities the document declares expand to nothing, so entity bombs can't grow.
void read_xml_events(std::string_view xml, const std::function<void(const XmlEvent&)>& on_event);
