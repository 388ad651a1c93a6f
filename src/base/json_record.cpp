#include "base/json_record.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

namespace quorvel::json::detail {
namespace {

// Hands the text to the parser byte by byte and remembers the last byte read, so that each parser event
// knows where it stands in the text.
class TrackingIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    TrackingIterator() = default;
    TrackingIterator(const char* at, const char** last_read) : at_(at), last_read_(last_read) {}

    reference operator*() const {
        *last_read_ = at_;
        return *at_;
    }
    TrackingIterator& operator++() {
        ++at_;
        return *this;
    }
    TrackingIterator operator++(int) {
        auto before = *this;
        ++at_;
        return before;
    }
    bool operator==(const TrackingIterator& other) const { return at_ == other.at_; }

private:
    const char* at_ = nullptr;
    const char** last_read_ = nullptr;
};

// Builds the tree of Nodes from the parser's events, refusing documents deeper than the limit.
class TreeBuilder {
public:
    TreeBuilder(std::string_view text, int depth_limit) : begin_(text.data()), depth_limit_(depth_limit) {}

    const char* last_read = nullptr;
    Node root;
    // Set when the builder stopped the parser itself.
    std::optional<std::pair<std::size_t, std::string>> refusal;
    // Set when the parser found the text malformed.
    std::optional<std::pair<std::size_t, std::string>> syntax;

    bool null() { return add(Node{}); }
    bool boolean(bool value) {
        Node node{.kind = Node::Kind::boolean};
        node.boolean = value;
        return add(std::move(node));
    }
    bool number_integer(std::int64_t value) {
        Node node{.kind = Node::Kind::integer};
        node.integer = value;
        return add_number(std::move(node));
    }
    bool number_unsigned(std::uint64_t value) {
        Node node{.kind = Node::Kind::unsigned_integer};
        node.unsigned_integer = value;
        return add_number(std::move(node));
    }
    bool number_float(double value, const std::string&) {
        Node node{.kind = Node::Kind::floating};
        node.floating = value;
        return add_number(std::move(node));
    }
    bool string(std::string& value) {
        Node node{.kind = Node::Kind::string};
        node.text = std::move(value);
        return add(std::move(node));
    }
    bool binary(Json::binary_t&) { return false; }  // Never produced by JSON text.
    bool start_object(std::size_t) { return open(Node::Kind::object); }
    bool start_array(std::size_t) { return open(Node::Kind::array); }
    bool key(std::string& name) {
        open_.back()->keys.push_back(std::move(name));
        open_.back()->key_ends.push_back(here());
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t position, const std::string& last_token, const nlohmann::detail::exception& error) {
        syntax.emplace(position == 0 ? 0 : position - 1, reason_of(error.what(), last_token));
        return false;
    }

private:
    std::size_t here() const { return last_read == nullptr ? 0 : static_cast<std::size_t>(last_read - begin_); }

    bool add(Node node) {
        node.end = here();
        if (open_.empty())
            root = std::move(node);
        else
            open_.back()->items.push_back(std::move(node));
        return true;
    }
    // The parser reads one byte past a number to see where it ends; its place is its last digit.
    bool add_number(Node node) {
        auto end = here();
        if (end > 0 && std::string_view("0123456789.eE+-").find(begin_[end]) == std::string_view::npos) --end;
        add(std::move(node));
        open_.empty() ? root.end = end : open_.back()->items.back().end = end;
        return true;
    }
    bool open(Node::Kind kind) {
        if (static_cast<int>(open_.size()) >= depth_limit_) {
            refusal.emplace(here(), "recursion limit exceeded");
            return false;
        }
        Node node{.kind = kind};
        Node* placed = &root;
        if (open_.empty()) {
            root = std::move(node);
        } else {
            open_.back()->items.push_back(std::move(node));
            placed = &open_.back()->items.back();
        }
        // Safe to keep: an open container's ancestors receive nothing until it is closed.
        open_.push_back(placed);
        return true;
    }
    bool close() {
        open_.back()->end = here();
        open_.pop_back();
        return true;
    }

    // The parser's description without its prefix and without the text it last read, which may be a secret.
    static std::string reason_of(std::string_view what, const std::string& last_token) {
        std::string reason(what);
        if (auto column = reason.find(", column "); column != std::string::npos)
            if (auto colon = reason.find(": ", column); colon != std::string::npos) reason.erase(0, colon + 2);
        if (auto quoted = reason.find("; last read: '" + last_token + "'"); quoted != std::string::npos)
            reason.erase(quoted, last_token.size() + 15);
        return reason;
    }

    const char* begin_;
    int depth_limit_;
    std::vector<Node*> open_;
};

std::string_view kind_name(Node::Kind kind) {
    switch (kind) {
        case Node::Kind::null: return "null";
        case Node::Kind::boolean: return "boolean";
        case Node::Kind::integer:
        case Node::Kind::unsigned_integer: return "integer";
        case Node::Kind::floating: return "floating point";
        case Node::Kind::string: return "string";
        case Node::Kind::array: return "sequence";
        case Node::Kind::object: return "map";
    }
    return "value";
}

}  // namespace

Result<Document, RecordError> Document::parse(std::string_view text, int depth_limit) {
    Document document;
    document.text_ = text;
    TreeBuilder builder(text, depth_limit);
    TrackingIterator first(text.data(), &builder.last_read), last(text.data() + text.size(), &builder.last_read);
    bool parsed = Json::sax_parse(first, last, &builder, Json::input_format_t::json, /*strict=*/true);
    if (builder.refusal) return fail(document.error_at(builder.refusal->first, builder.refusal->second));
    if (builder.syntax) return fail(document.error_at(builder.syntax->first, builder.syntax->second));
    if (!parsed) return fail(document.error_at(text.size(), "unreadable document"));
    document.root_ = std::move(builder.root);
    return document;
}

RecordError Document::error_at(std::size_t offset, std::string_view what) const {
    offset = std::min(offset, text_.size());
    auto before = text_.substr(0, offset);
    std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    auto line_start = before.rfind('\n');
    std::size_t column = offset - (line_start == std::string_view::npos ? 0 : line_start + 1) + 1;
    if (offset == text_.size() && column > 1) --column;  // At the end the position is that of the last byte.
    return RecordError{fmt::format("{} at line {} column {}", what, line, column)};
}

RecordError Document::invalid_type(const Node& node, std::string_view expected) const {
    return error_at(node.end, fmt::format("invalid type: {}, expected {}", kind_name(node.kind), expected));
}

std::string integer_name(bool is_signed, std::size_t bytes) {
    return fmt::format("{}{}", is_signed ? 'i' : 'u', bytes * 8);
}

std::string words_expected(const std::vector<std::string_view>& words) {
    std::string text = "one of";
    for (std::size_t i = 0; i < words.size(); ++i) text += fmt::format("{} `{}`", i == 0 ? "" : ",", words[i]);
    return text;
}

Json to_json(const Node& node) {
    switch (node.kind) {
        case Node::Kind::null: return nullptr;
        case Node::Kind::boolean: return node.boolean;
        case Node::Kind::integer: return node.integer;
        case Node::Kind::unsigned_integer: return node.unsigned_integer;
        case Node::Kind::floating: return node.floating;
        case Node::Kind::string: return node.text;
        case Node::Kind::array: {
            Json array = Json::array();
            for (const auto& item : node.items) array.push_back(to_json(item));
            return array;
        }
        case Node::Kind::object: {
            Json object = Json::object();
            for (std::size_t i = 0; i < node.items.size(); ++i) object[node.keys[i]] = to_json(node.items[i]);
            return object;
        }
    }
    return nullptr;
}

}  // namespace quorvel::json::detail
