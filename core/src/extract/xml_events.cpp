#include "extract/xml_events.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <climits>
#include <cstring>
#include <mutex>
#include <vector>

// libxml2's SAX interface rather than its xmlTextReader: the reader parses ahead and, at an
// error, drops the nodes it has parsed but not yet handed out, while callbacks arrive as the
// parser goes, so everything before a fault or a cut is seen.

namespace {

struct Walk {
    xmlParserCtxtPtr context = nullptr;
    const std::function<void(const XmlEvent&)>* on_event = nullptr;
    std::vector<XmlAttribute> attributes;
    bool last_start_was_empty = false;
    bool stopped = false;
};

std::string_view view(const xmlChar* text) {
    return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

// Callbacks also fire while libxml2 checks a declared entity's replacement text in a context of
// its own; only the document's own context counts.
Walk* walk_of(void* user_data) {
    auto* context = static_cast<xmlParserCtxtPtr>(user_data);
    auto* walk = static_cast<Walk*>(context->_private);
    if (!walk || walk->context != context || walk->stopped) return nullptr;
    return walk;
}

void on_start(void* user_data, const xmlChar* local_name, const xmlChar*, const xmlChar*, int,
              const xmlChar**, int attribute_count, int, const xmlChar** attributes) {
    Walk* walk = walk_of(user_data);
    if (!walk) return;
    walk->attributes.clear();
    for (int i = 0; i < attribute_count; ++i) {
        const xmlChar* const* a = attributes + 5 * i;
        walk->attributes.push_back({view(a[1]), view(a[0]),
                                    std::string_view(reinterpret_cast<const char*>(a[3]),
                                                     static_cast<std::size_t>(a[4] - a[3]))});
    }
    // The parser reports a start tag before it consumes the "/>" or ">" that ends it, and also
    // when that end is missing, just before it fails; such a tag is not reported. Its input is
    // always followed by a zero byte, so looking one byte ahead is safe.
    const xmlParserInputPtr input = walk->context->input;
    const xmlChar* next = input ? input->cur : nullptr;
    if (!next || !(next[0] == '>' || (next[0] == '/' && next[1] == '>'))) {
        walk->stopped = true;
        return;
    }
    walk->last_start_was_empty = next[0] == '/';
    XmlEvent event;
    event.kind = walk->last_start_was_empty ? XmlEventKind::Empty : XmlEventKind::Start;
    event.local_name = view(local_name);
    event.attributes = walk->attributes;
    (*walk->on_event)(event);
}

void on_end(void* user_data, const xmlChar* local_name, const xmlChar*, const xmlChar*) {
    Walk* walk = walk_of(user_data);
    if (!walk) return;
    if (walk->last_start_was_empty) {
        walk->last_start_was_empty = false;
        return;
    }
    XmlEvent event;
    event.kind = XmlEventKind::End;
    event.local_name = view(local_name);
    (*walk->on_event)(event);
}

void on_text(void* user_data, const xmlChar* text, int length) {
    Walk* walk = walk_of(user_data);
    if (!walk) return;
    XmlEvent event;
    event.kind = XmlEventKind::Text;
    event.text =
        std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
    (*walk->on_event)(event);
}

void on_ignored_text(void*, const xmlChar*, int) {}

// Every declared entity, general or parameter, internal or external, is recorded as an
// internal one with empty replacement text: nothing is loaded and nothing can expand.
void on_entity_declaration(void* user_data, const xmlChar* name, int type, const xmlChar*,
                           const xmlChar*, xmlChar*) {
    const bool parameter =
        type == XML_INTERNAL_PARAMETER_ENTITY || type == XML_EXTERNAL_PARAMETER_ENTITY;
    static xmlChar empty[] = "";
    xmlSAX2EntityDecl(user_data, name,
                      parameter ? XML_INTERNAL_PARAMETER_ENTITY : XML_INTERNAL_GENERAL_ENTITY,
                      nullptr, nullptr, empty);
}

void on_error(void* user_data, xmlErrorPtr error) {
    if (!error || error->level != XML_ERR_FATAL) return;
    auto* context = static_cast<xmlParserCtxtPtr>(user_data);
    auto* walk = static_cast<Walk*>(context->_private);
    if (walk && walk->context == context) {
        walk->stopped = true;
        xmlStopParser(context);
    }
}

void silent(void*, const char*, ...) {}

}  // namespace

std::optional<std::string> xml_attribute(const XmlEvent& event, std::string_view name) {
    for (const XmlAttribute& attribute : event.attributes) {
        if (!attribute.prefix.empty() || attribute.local_name != name) continue;
        std::string value;
        const std::string_view raw = attribute.raw_value;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != '&') {
                value += raw[i];
            } else if (raw.substr(i, 5) == "&#38;") {
                value += '&';
                i += 4;
            } else {
                return std::string();
            }
        }
        return value;
    }
    return std::nullopt;
}

void read_xml_events(std::string_view xml, const std::function<void(const XmlEvent&)>& on_event) {
    static std::once_flag initialised;
    std::call_once(initialised, [] { xmlInitParser(); });
    if (xml.empty() || xml.size() > static_cast<std::size_t>(INT_MAX)) return;

    xmlSAXHandler handler;
    std::memset(&handler, 0, sizeof handler);
    xmlSAXVersion(&handler, 2);
    handler.startElementNs = on_start;
    handler.endElementNs = on_end;
    handler.characters = on_text;
    handler.ignorableWhitespace = on_text;
    handler.cdataBlock = on_ignored_text;
    handler.comment = nullptr;
    handler.processingInstruction = nullptr;
    handler.reference = nullptr;
    handler.entityDecl = on_entity_declaration;
    handler.serror = on_error;
    handler.error = silent;
    handler.warning = silent;
    handler.fatalError = silent;

    xmlParserCtxtPtr context = xmlCreateMemoryParserCtxt(xml.data(), static_cast<int>(xml.size()));
    if (!context) return;
    std::memcpy(context->sax, &handler, sizeof handler);
    xmlCtxtUseOptions(context, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    Walk walk;
    walk.context = context;
    walk.on_event = &on_event;
    context->_private = &walk;
    xmlParseDocument(context);
    if (context->myDoc) xmlFreeDoc(context->myDoc);
    context->myDoc = nullptr;
    xmlFreeParserCtxt(context);
}
