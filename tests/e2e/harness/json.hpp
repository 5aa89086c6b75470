// The little JSON that sway's IPC answers with: objects, arrays, strings,
// numbers, booleans and null, read whole from one answer.
#pragma once

#include "base.hpp"

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace e2e {

// Reads JSON text into a tree of json values and looks members up in it. json_reader is a
// recursive descent parser: value() chooses by the first character, calls itself for nested
// elements and string() for keys and texts, all moving the one position i_ forward. Malformed text
// ends in bad(), whereas the lookups get(), num() and str() never fail but return null or a
// fallback.
struct json;
using json_object = std::map<std::string, json>;
using json_array = std::vector<json>;

struct json {
    std::variant<std::nullptr_t, bool, double, std::string, json_array, json_object> v;

    // The pointer leads into this value's own map, so it must not outlive the value. Null means
    // either no such key or that this is no object.
    const json* get(const std::string& k) const
    {
        const auto* o = std::get_if<json_object>(&v);
        if (!o)
            return nullptr;
        const auto it = o->find(k);
        return it == o->end() ? nullptr : &it->second;
    }
    // A missing key and a value of another type look the same: for {"x": "5"}, num("x") gives -1.
    double num(const std::string& k, double otherwise = -1) const
    {
        const json* j = get(k);
        const double* d = j ? std::get_if<double>(&j->v) : nullptr;
        return d ? *d : otherwise;
    }
    std::string str(const std::string& k) const
    {
        const json* j = get(k);
        const std::string* s = j ? std::get_if<std::string>(&j->v) : nullptr;
        return s ? *s : std::string();
    }
};

class json_reader {
public:
    explicit json_reader(const std::string& s) : s_(s) {}

    // Starts at i_ and leaves it just past the value; whatever follows the outermost value is not
    // looked at.
    json value()
    {
        space();
        if (i_ >= s_.size())
            bad();
        const char c = s_[i_];
        if (c == '{') {
            ++i_;
            json_object o;
            space();
            if (peek('}'))
                return {o};
            // The empty object has returned already, so a key must come next, also after a comma:
            // {"a":1,} fails at the closing brace.
            for (;;) {
                space();
                std::string k = string();
                space();
                expect(':');
                // A repeated key overwrites the earlier one.
                o[k] = value();
                space();
                if (peek('}'))
                    return {o};
                expect(',');
            }
        }
        if (c == '[') {
            ++i_;
            json_array a;
            space();
            if (peek(']'))
                return {a};
            for (;;) {
                a.push_back(value());
                space();
                if (peek(']'))
                    return {a};
                expect(',');
            }
        }
        if (c == '"')
            return {string()};
        // compare() stops at the end of the text, so a cut-off word simply does not match.
        if (s_.compare(i_, 4, "true") == 0)
            return i_ += 4, json{true};
        if (s_.compare(i_, 5, "false") == 0)
            return i_ += 5, json{false};
        if (s_.compare(i_, 4, "null") == 0)
            return i_ += 4, json{nullptr};
        char* end = nullptr;
        const double d = std::strtod(s_.c_str() + i_, &end);
        // strtod leaves end at the start when it finds no number, which also catches stray
        // characters such as the bracket in [1,].
        if (end == s_.c_str() + i_)
            bad();
        i_ = static_cast<std::size_t>(end - s_.c_str());
        return {d};
    }

private:
    [[noreturn]] void bad() { fail("the compositor's answer is not JSON near offset ", i_); }
    void space()
    {
        while (i_ < s_.size() && std::strchr(" \t\r\n", s_[i_]))
            ++i_;
    }
    // Steps over c when it comes next, so after a true answer it is already consumed; otherwise i_
    // stays put.
    bool peek(char c)
    {
        if (i_ < s_.size() && s_[i_] == c)
            return ++i_, true;
        return false;
    }
    void expect(char c)
    {
        if (!peek(c))
            bad();
    }
    std::string string()
    {
        expect('"');
        std::string out;
        // Also stops at the end of the text, where the expect() below reports the missing quote.
        while (i_ < s_.size() && s_[i_] != '"') {
            char c = s_[i_++];
            if (c == '\\' && i_ < s_.size()) {
                c = s_[i_++];
                if (c == 'u') {
                    // Names here are ASCII; anything else only needs to
                    // stay distinct, not readable.
                    out += '?';
                    // Passes the four hex digits. On a cut-off text i_ may land beyond the end,
                    // which the size tests before each access allow for.
                    i_ += 4;
                    continue;
                }
                c = c == 'n' ? '\n' : c == 't' ? '\t' : c;
            }
            out += c;
        }
        expect('"');
        return out;
    }

    // Only a reference: the text must live until value() has returned. The result holds copies and
    // does not need it.
    const std::string& s_;
    std::size_t i_ = 0;
};

}  // namespace e2e
