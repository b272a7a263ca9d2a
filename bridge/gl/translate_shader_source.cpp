// The GLSL ES 1.00 to GLSL 1.20 rewrite. One left-to-right pass over the text
// finds the default-precision statements and the version directive; a second
// copies the text around them. Every loop moves forward through the text and
// nothing recurses, so a line of any length costs no stack.
#include "bridge/gl/translate_shader_source.h"

namespace bridge {

namespace {

constexpr std::size_t none = std::string_view::npos;

bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// White space inside a line; a line feed ends the line.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

std::size_t word_end(std::string_view text, std::size_t pos) {
    while (pos < text.size() && is_word_char(text[pos])) ++pos;
    return pos;
}

bool starts_at(std::string_view text, std::size_t pos, std::string_view what) {
    return text.substr(pos, what.size()) == what;
}

// The end of the comment that starts at `pos`, or `pos` when none starts
// there. A line comment ends before its line feed; a block comment after its
// "*/", or at the end of the text when it is never closed.
std::size_t comment_end(std::string_view text, std::size_t pos) {
    if (starts_at(text, pos, "//")) {
        std::size_t lf = text.find('\n', pos + 2);
        return lf == none ? text.size() : lf;
    }
    if (starts_at(text, pos, "/*")) {
        std::size_t close = text.find("*/", pos + 2);
        return close == none ? text.size() : close + 2;
    }
    return pos;
}

// Skips white space and comments, which separate words alike.
std::size_t skip_gap(std::string_view text, std::size_t pos) {
    while (pos < text.size()) {
        if (is_blank(text[pos]) || text[pos] == '\n') {
            ++pos;
            continue;
        }
        std::size_t end = comment_end(text, pos);
        if (end == pos) break;
        pos = end;
    }
    return pos;
}

// A default-precision statement whose word "precision" ends at `pos`:
// precision, a gap, lowp|mediump|highp, a gap, a type name, an optional gap
// and ";". The end of the statement, or `none`. A word ends only where a
// character of another kind starts, so the gaps need no test of their own.
std::size_t precision_pattern(std::string_view text, std::size_t pos) {
    std::size_t start = skip_gap(text, pos);
    std::size_t end = word_end(text, start);
    std::string_view qualifier = text.substr(start, end - start);
    if (qualifier != "lowp" && qualifier != "mediump" && qualifier != "highp") return none;
    start = skip_gap(text, end);
    end = word_end(text, start);
    if (end == start) return none;
    end = skip_gap(text, end);
    return end < text.size() && text[end] == ';' ? end + 1 : none;
}

// A "#version 100" directive whose '#' is at `pos`, the first thing on its
// line. The end of what the header replaces: the line up to its line feed,
// or up to a block comment that opens there and closes on a later line.
// `none` when this is no such directive.
std::size_t version_pattern(std::string_view text, std::size_t pos) {
    auto skip_blanks = [&](std::size_t p) {
        while (p < text.size() && text[p] != '\r' && is_blank(text[p])) ++p;
        return p;
    };
    std::size_t p = skip_blanks(pos + 1);
    if (!starts_at(text, p, "version")) return none;
    std::size_t number = skip_blanks(p + 7);
    if (number == p + 7 || !starts_at(text, number, "100")) return none;
    p = number + 3;
    if (p < text.size() && is_word_char(text[p])) return none;  // 1000, 100es
    while (p < text.size() && text[p] != '\n') {
        if (starts_at(text, p, "//")) return comment_end(text, p);
        if (starts_at(text, p, "/*")) {
            std::size_t q = p + 2;
            while (q < text.size() && text[q] != '\n' && !starts_at(text, q, "*/")) ++q;
            if (!starts_at(text, q, "*/")) return p;  // goes on past the line: keep it
            p = q + 2;
            continue;
        }
        ++p;
    }
    return p;
}

// A piece of the text that is replaced: by the header, or by nothing.
struct Cut {
    std::size_t begin;
    std::size_t end;
    bool header;
};

}  // namespace

std::optional<std::string> translate_shader_source(const std::vector<std::string>& sources) {
    std::string joined;
    for (const std::string& source : sources) {
        std::size_t nul = source.find('\0');
        std::size_t take = nul == std::string::npos ? source.size() : nul;
        if (take > max_shader_source_bytes - joined.size()) return std::nullopt;
        joined.append(source, 0, take);
        if (nul != std::string::npos) break;
    }
    const std::string_view text = joined;

    // Finding pass. A statement or directive is recognised only where a
    // word or a '#' starts outside a comment.
    std::vector<Cut> cuts;
    bool have_version = false;
    bool line_start = true;  // nothing but white space and comments yet on this line
    std::size_t p = 0;
    while (p < text.size()) {
        const char c = text[p];
        if (c == '\n') {
            line_start = true;
            ++p;
            continue;
        }
        if (is_blank(c)) {
            ++p;
            continue;
        }
        std::size_t end = comment_end(text, p);
        if (end != p) {
            p = end;
            continue;
        }
        if (c == '#' && line_start && !have_version) {
            end = version_pattern(text, p);
            if (end != none) {
                cuts.push_back({p, end, true});
                have_version = true;
                line_start = false;
                p = end;
                continue;
            }
        }
        line_start = false;
        if (!is_word_char(c)) {
            ++p;
            continue;
        }
        end = word_end(text, p);
        if (text.substr(p, end - p) == "precision") {
            std::size_t statement_end = precision_pattern(text, end);
            if (statement_end != none) {
                cuts.push_back({p, statement_end, false});
                p = statement_end;
                continue;
            }
        }
        p = end;
    }

    // Copying pass.
    std::string result;
    result.reserve(text.size() + desktop_shader_header.size());
    if (!have_version) result += desktop_shader_header;
    std::size_t from = 0;
    for (const Cut& cut : cuts) {
        result.append(text, from, cut.begin - from);
        if (cut.header) result += desktop_shader_header;
        from = cut.end;
    }
    result.append(text, from, text.size() - from);
    return result;
}

}  // namespace bridge
