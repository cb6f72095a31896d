/*
 * Turns a JSON text into a tree of Value nodes by recursive descent, looking one character ahead.
 * The offset into the text is the state the reading methods share: each starts there and leaves it
 * just past what it took. Arrays and objects call back into the general value method for their
 * contents. Text that does not fit the grammar throws with the offset reached, so a caller gets a
 * whole tree or none.
 */
#include "json_reader.h"

#include <cstdlib>
#include <stdexcept>

namespace testsupport::json {
namespace {

class Reader {
public:
    // Keeps a reference, not a copy: the text must outlive the reader, as it does in parse(),
    // where the reader is a temporary of one expression.
    explicit Reader(const std::string& text) : text_(text) {}

    Value document() {
        Value v = value();
        blanks();
        // A value can end before the text does: 01 reads as the number 0 and stops at offset 1,
        // and this check turns the rest into an error.
        if (at_ != text_.size()) fail("text after the value");
        return v;
    }

private:
    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error("JSON: " + what + " at offset " + std::to_string(at_));
    }
    void blanks() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
            ++at_;
    }
    // Skips blanks first, so the offset is on the returned character and the caller can read on
    // from it. At the end of the text it throws, which spares callers a bounds check.
    char peek() {
        blanks();
        if (at_ >= text_.size()) fail("unexpected end");
        return text_[at_];
    }
    void expect(char c) {
        if (peek() != c) fail(std::string("expected '") + c + "'");
        ++at_;
    }
    // A failed try leaves the offset where it was, so value() can go on to the next word. What
    // follows a match is not looked at: in truex the x is left for the caller to reject.
    bool word(const char* w) {
        const std::string s(w);
        if (text_.compare(at_, s.size(), s) != 0) return false;
        at_ += s.size();
        return true;
    }

    Value value() {
        Value v;
        const char c = peek();
        if (c == '{') return object();
        if (c == '[') return array();
        if (c == '"') {
            v.type = Value::Type::String;
            v.string = string();
        } else if (word("true") || word("false")) {
            v.type = Value::Type::Boolean;
            // The word is already consumed here, so its last two letters tell which it was: true
            // ends in ue, false in se.
            v.boolean = text_[at_ - 1] == 'e' && text_[at_ - 2] == 'u';
        } else if (word("null")) {
            v.type = Value::Type::Null;
        } else {
            // What is left must be a number; a stray letter ends in the missing digit error of
            // number().
            v.type = Value::Type::Number;
            v.number = number();
        }
        return v;
    }

    double number() {
        const std::size_t start = at_;
        if (at_ < text_.size() && text_[at_] == '-') ++at_;
        const auto digits = [&] {
            const std::size_t from = at_;
            while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
            if (at_ == from) fail("expected a digit");
        };
        // A leading zero stands alone: digits after it are not taken.
        if (at_ < text_.size() && text_[at_] == '0') ++at_;
        else digits();
        if (at_ < text_.size() && text_[at_] == '.') {
            ++at_;
            digits();
        }
        if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
            ++at_;
            if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
            digits();
        }
        return std::strtod(text_.substr(start, at_ - start).c_str(), nullptr);
    }

    // The code comes from four hex digits, at most 0xFFFF, so three bytes are enough. For 0xE9 the
    // bytes are 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
    void utf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    std::string string() {
        expect('"');
        std::string out;
        for (;;) {
            // The text is read directly from here on, since peek() would drop blanks that belong
            // to the string.
            if (at_ >= text_.size()) fail("unterminated string");
            const char c = text_[at_++];
            if (c == '"') return out;
            if (static_cast<unsigned char>(c) < 0x20) fail("control character in a string");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= text_.size()) fail("unterminated escape");
            const char e = text_[at_++];
            switch (e) {
                case '"': case '\\': case '/': out += e; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    if (at_ + 4 > text_.size()) fail("short \\u escape");
                    char* end = nullptr;
                    const std::string hex = text_.substr(at_, 4);
                    const unsigned code = static_cast<unsigned>(std::strtoul(hex.c_str(), &end, 16));
                    if (end != hex.c_str() + 4) fail("bad \\u escape");
                    at_ += 4;
                    utf8(out, code);
                    break;
                }
                default: fail("unknown escape");
            }
        }
    }

    Value array() {
        expect('[');
        Value v;
        v.type = Value::Type::Array;
        // The empty array is settled before the loop, where a value must follow each comma: [1,]
        // throws.
        if (peek() == ']') {
            ++at_;
            return v;
        }
        for (;;) {
            v.array.push_back(value());
            if (peek() == ']') {
                ++at_;
                return v;
            }
            expect(',');
        }
    }

    Value object() {
        expect('{');
        Value v;
        v.type = Value::Type::Object;
        if (peek() == '}') {
            ++at_;
            return v;
        }
        for (;;) {
            if (peek() != '"') fail("expected a member name");
            const std::string key = string();
            // A repeated name is an error; otherwise the assignment below would silently replace
            // the first value.
            if (v.object.count(key) != 0) fail("member " + key + " twice");
            expect(':');
            v.object[key] = value();
            if (peek() == '}') {
                ++at_;
                return v;
            }
            expect(',');
        }
    }

    const std::string& text_;
    std::size_t at_ = 0;
};

}  // namespace

const Value& Value::operator[](const std::string& key) const {
    const auto found = object.find(key);
    if (type != Type::Object || found == object.end()) throw std::runtime_error("JSON: no member " + key);
    return found->second;
}

const Value& Value::operator[](std::size_t index) const {
    if (type != Type::Array || index >= array.size()) throw std::runtime_error("JSON: no element " + std::to_string(index));
    return array[index];
}

Value parse(const std::string& text) { return Reader(text).document(); }

}  // namespace testsupport::json
