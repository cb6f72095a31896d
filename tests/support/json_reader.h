// A small JSON reader of the tests' own, to read back what a program wrote
// for machines with no code of the program's: values, objects and arrays
// as RFC 8259 gives them. A document that does not read throws.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace testsupport::json {

struct Value {
    enum class Type { Null, Boolean, Number, String, Array, Object };
    Type type = Type::Null;
    bool boolean = false;
    double number = 0;
    std::string string;
    std::vector<Value> array;
    std::map<std::string, Value> object;

    bool isNull() const { return type == Type::Null; }
    // The member `key` of an object; throws when there is none.
    const Value& operator[](const std::string& key) const;
    // The element `index` of an array; throws outside it.
    const Value& operator[](std::size_t index) const;
    std::size_t size() const { return type == Type::Array ? array.size() : object.size(); }
};

// The one value of the whole text, blanks around it allowed.
Value parse(const std::string& text);

}  // namespace testsupport::json
