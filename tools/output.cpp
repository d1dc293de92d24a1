// Text and JSON rendering of the records commands emit.
#include "output.h"

#include <cstdio>

namespace kq::tool {

namespace {

// Turns a Record into indented lines for people or a single line of JSON, by walking its nested
// values recursively and appending to one string passed down by reference. The text path
// alternates between text_record and text_value, while the JSON path is json_value calling itself,
// with json_string quoting keys and strings. Nothing is printed here. Separately, two flags keep
// facts about the run: each starts false, is set by its note function and is not reset.
bool g_result_printed = false;
bool g_streaming = false;

void text_value(const Value& value, int indent, std::string& out);

void text_record(const Record& record, int indent, std::string& out) {
    for (const auto& [key, value] : record) {
        out.append(static_cast<std::size_t>(indent), ' ');
        // Keys are snake_case for programs; people read them with spaces.
        for (const char c : key) out += c == '_' ? ' ' : c;
        out += ':';
        const bool nested =
            std::holds_alternative<Record>(value.v) || std::holds_alternative<List>(value.v);
        // A nested value starts on its own line, two spaces deeper, and ends its own lines, so
        // only the scalar branch adds a newline. At indent 2, block_count with 64 gives "  block
        // count: 64"; an empty list leaves just the key and colon.
        if (nested) {
            out += '\n';
            text_value(value, indent + 2, out);
        } else {
            out += ' ';
            text_value(value, indent, out);
            out += '\n';
        }
    }
}

void text_value(const Value& value, int indent, std::string& out) {
    if (const auto* s = std::get_if<std::string>(&value.v)) {
        out += *s;
    } else if (const auto* n = std::get_if<long long>(&value.v)) {
        out += std::to_string(*n);
    } else if (const auto* b = std::get_if<bool>(&value.v)) {
        out += *b ? "yes" : "no";
    } else if (const auto* h = std::get_if<Value::Hex>(&value.v)) {
        out += to_hex(h->bytes);
    } else if (const auto* l = std::get_if<List>(&value.v)) {
        for (const auto& item : *l) {
            if (const auto* r = std::get_if<Record>(&item.v)) {
                // text_record already ends its last line, so the extra newline leaves a blank line
                // after each record of a list.
                text_record(*r, indent, out);
                out += '\n';
            } else {
                out.append(static_cast<std::size_t>(indent), ' ');
                text_value(item, indent, out);
                out += '\n';
            }
        }
    } else if (const auto* r = std::get_if<Record>(&value.v)) {
        text_record(*r, indent, out);
    }
}

// Unlike the text form, keys keep their underscores and fields keep their stored order.
void json_value(const Value& value, std::string& out) {
    if (const auto* s = std::get_if<std::string>(&value.v)) {
        out += json_string(*s);
    } else if (const auto* n = std::get_if<long long>(&value.v)) {
        out += std::to_string(*n);
    } else if (const auto* b = std::get_if<bool>(&value.v)) {
        out += *b ? "true" : "false";
    } else if (const auto* h = std::get_if<Value::Hex>(&value.v)) {
        // Hex digits need no escaping, so json_string is not used.
        out += '"' + to_hex(h->bytes) + '"';
    } else if (const auto* l = std::get_if<List>(&value.v)) {
        out += '[';
        for (std::size_t i = 0; i < l->size(); ++i) {
            if (i) out += ',';
            json_value((*l)[i], out);
        }
        out += ']';
    } else if (const auto* r = std::get_if<Record>(&value.v)) {
        out += '{';
        for (std::size_t i = 0; i < r->size(); ++i) {
            if (i) out += ',';
            out += json_string((*r)[i].first);
            out += ':';
            json_value((*r)[i].second, out);
        }
        out += '}';
    }
}

}  // namespace

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (const unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (c < 0x20 || c >= 0x7F) {
                    // Reader texts are bytes, not UTF-8: anything outside ASCII is escaped
                    // as its byte value so that the output stays valid JSON.
                    char buf[8];
                    // Six characters and the terminator fit in the eight bytes, as c is at most
                    // 0xFF.
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + '"';
}

bool result_printed() {
    return g_result_printed;
}

void note_result_printed() {
    g_result_printed = true;
}

bool streaming_output() {
    return g_streaming;
}

void note_streaming_output() {
    g_streaming = true;
}

std::string render_text(const Record& record) {
    std::string out;
    text_record(record, 0, out);
    return out;
}

// Newlines inside strings are escaped, so the one appended here is the only one and each object
// stays on one line.
std::string render_json(const Record& record) {
    std::string out;
    json_value(Value(record), out);
    return out + '\n';
}

}  // namespace kq::tool
