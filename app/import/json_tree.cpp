/*
 * Parses JSON into one flat run of nodes in document order and reads it back through light values
 * made of a tree and an index. A container's node is followed by its contents, an object's as key
 * and value in turn, and stores the index just past them, so a whole subtree is skipped in one
 * step. Strings are decoded inside the text buffer, and nodes point to them by offset. Values and
 * the views they return therefore depend on the tree staying alive. Parsing uses its own stack,
 * while writing JSON back recurses.
 */
#include "import/json_tree.h"

#include "base/json_escapes.h"
#include "import/json_quote.h"

#include <QHash>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace {

bool isJsonSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

// ---- parser ----------------------------------------------------------------------------------

class JsonTree::Parser {
public:
    explicit Parser(JsonTree& tree)
        : tree_(tree)
        , data_(tree.text_.data())
        , size_(size_t(tree.text_.size()))
    {
    }

    // Alternates between two states: a value is due at pos_, or one has just ended and a comma, a
    // closing bracket or the end of the text must follow.
    void run()
    {
        struct Frame {
            // An index rather than a reference, because append may move the nodes while the first
            // chunk grows.
            quint32 node;
            quint32 count;
            bool object;
        };
        std::vector<Frame> stack;
        bool needValue = true;
        for (;;) {
            if (needValue) {
                skipSpace();
                if (pos_ >= size_)
                    failEnd();
                const char c = data_[pos_];
                if (c == '{' || c == '[') {
                    // The limit also bounds the recursion of appendJson, which goes one call
                    // deeper per level.
                    if (int(stack.size()) >= kMaxDepth)
                        fail(QStringLiteral("嵌套超过 %1 层").arg(kMaxDepth));
                    const bool object = c == '{';
                    Node n;
                    n.kind = object ? Kind::object : Kind::array;
                    // Provisional; closeTop fills in end and size once the contents are known.
                    n.end = 0;
                    stack.push_back({ tree_.append(n), 0, object });
                    ++pos_;
                    skipSpace();
                    // An empty container is accepted only here, right after its opening bracket.
                    // After a comma a value or key is required, so "[1,]" and a trailing comma in
                    // an object are refused.
                    if (pos_ < size_ && data_[pos_] == (object ? '}' : ']')) {
                        ++pos_;
                        closeTop(stack.back().node, 0);
                        stack.pop_back();
                        needValue = false;
                    } else if (object) {
                        readKey();
                    }
                    // Either the first element or member value is due, or the empty container
                    // counts as a value that has just ended.
                    continue;
                }
                readScalar();
                needValue = false;
            }
            // A value has just ended.
            if (stack.empty()) {
                skipSpace();
                if (pos_ < size_)
                    fail(QStringLiteral("JSON 已经结束，后面却还有内容"));
                return;
            }
            Frame& top = stack.back();
            ++top.count;
            skipSpace();
            if (pos_ >= size_)
                failEnd();
            const char c = data_[pos_];
            if (c == ',') {
                ++pos_;
                if (top.object)
                    readKey();
                needValue = true;
            } else if (c == (top.object ? '}' : ']')) {
                ++pos_;
                closeTop(top.node, top.count);
                // needValue stays false, so the next round treats the closed container as an ended
                // value of its parent.
                stack.pop_back();
            } else {
                failUnexpected();
            }
        }
    }

private:
    // For {"a":[1,2]} the nodes are object 0, key 1, array 2 and numbers 3 and 4. The array gets
    // size 2 and the object size 1, and both end at 5.
    void closeTop(quint32 index, quint32 count)
    {
        Node& n = tree_.node(index);
        n.size = count;
        n.end = tree_.count_;
    }

    void skipSpace()
    {
        while (pos_ < size_ && isJsonSpace(data_[pos_])) {
            // Counting lines here is enough, since a raw line break inside a string is refused and
            // elsewhere it is white space.
            if (data_[pos_] == '\n') {
                ++line_;
                lineStart_ = pos_ + 1;
            }
            ++pos_;
        }
    }

    // A member's key and its colon.
    void readKey()
    {
        skipSpace();
        if (pos_ >= size_)
            failEnd();
        if (data_[pos_] != '"')
            failUnexpected();
        // Appends the key as a string node, so a member's value starts at the index right after
        // its key.
        readString();
        skipSpace();
        if (pos_ >= size_)
            failEnd();
        if (data_[pos_] != ':')
            failUnexpected();
        ++pos_;
    }

    void readScalar()
    {
        const char c = data_[pos_];
        if (c == '"') {
            readString();
        } else if (c == '-' || isDigit(c)) {
            readNumber();
        } else if (literal("true")) {
            Node n;
            n.kind = Kind::boolean;
            n.boolean = true;
            tree_.append(n);
        } else if (literal("false")) {
            Node n;
            n.kind = Kind::boolean;
            n.boolean = false;
            tree_.append(n);
        } else if (literal("null")) {
            Node n;
            n.kind = Kind::null;
            n.integer = 0;
            tree_.append(n);
        } else {
            failUnexpected();
        }
    }

    // Moves pos_ only on a match. What follows the word is left to run, which refuses the "x" in
    // "truex".
    bool literal(const char* word)
    {
        const size_t len = std::strlen(word);
        if (size_ - pos_ < len) {
            // A text that stops inside the word, such as "tru", is reported as ending too soon
            // rather than as a wrong character.
            if (std::memcmp(data_ + pos_, word, size_ - pos_) == 0)
                failEnd();
            return false;
        }
        if (std::memcmp(data_ + pos_, word, len) != 0)
            return false;
        pos_ += len;
        return true;
    }

    void readNumber()
    {
        const size_t start = pos_;
        bool whole = true;
        if (data_[pos_] == '-')
            ++pos_;
        if (pos_ >= size_)
            failEnd();
        // A leading zero stands alone: in "012" the number ends after the 0, and run then refuses
        // the 1.
        if (data_[pos_] == '0') {
            ++pos_;
        } else if (isDigit(data_[pos_])) {
            while (pos_ < size_ && isDigit(data_[pos_]))
                ++pos_;
        } else {
            failUnexpected();
        }
        if (pos_ < size_ && data_[pos_] == '.') {
            whole = false;
            ++pos_;
            if (pos_ >= size_)
                failEnd();
            if (!isDigit(data_[pos_]))
                failUnexpected();
            while (pos_ < size_ && isDigit(data_[pos_]))
                ++pos_;
        }
        if (pos_ < size_ && (data_[pos_] == 'e' || data_[pos_] == 'E')) {
            whole = false;
            ++pos_;
            if (pos_ < size_ && (data_[pos_] == '+' || data_[pos_] == '-'))
                ++pos_;
            if (pos_ >= size_)
                failEnd();
            if (!isDigit(data_[pos_]))
                failUnexpected();
            while (pos_ < size_ && isDigit(data_[pos_]))
                ++pos_;
        }
        Node n;
        if (whole) {
            qint64 value = 0;
            // Fails for integers beyond 64 bits, such as 9223372036854775808, which then fall
            // through and are kept as a double.
            const auto [end, error] = std::from_chars(data_ + start, data_ + pos_, value);
            if (error == std::errc() && end == data_ + pos_) {
                n.kind = Kind::integer;
                n.integer = value;
                tree_.append(n);
                return;
            }
        }
        // Fractions, exponents and integers too large for 64 bits.
        double value = 0;
        const auto [end, error] = std::from_chars(data_ + start, data_ + pos_, value);
        // from_chars leaves value untouched in this case, so it is chosen here: 1e400 becomes
        // infinity and 1e-400 becomes 0.
        if (error == std::errc::result_out_of_range) {
            value = data_[start] == '-' ? -HUGE_VAL : HUGE_VAL;
            // A tiny magnitude underflows to zero rather than to infinity.
            const std::string_view digits(data_ + start, pos_ - start);
            const size_t e = digits.find_first_of("eE");
            if (e != std::string_view::npos && e + 1 < digits.size() && digits[e + 1] == '-')
                value = 0;
        } else if (error != std::errc() || end != data_ + pos_) {
            pos_ = start;
            fail(QStringLiteral("数字的写法不对"));
        }
        n.kind = Kind::real;
        n.real = value;
        tree_.append(n);
    }

    // Reads the string whose opening quote is at pos_, decoding escapes in place: the decoded
    // form is never longer than the written one.
    void readString()
    {
        ++pos_;
        const size_t start = pos_;
        size_t out = pos_;
        // Until the first escape, out and pos_ are equal and nothing needs copying.
        bool decoded = false;
        for (;;) {
            if (pos_ >= size_)
                failEnd();
            const auto c = static_cast<unsigned char>(data_[pos_]);
            if (c == '"')
                break;
            if (c < 0x20)
                fail(QStringLiteral("字符串里有未转义的控制字符"));
            if (c != '\\') {
                if (decoded)
                    data_[out] = data_[pos_];
                ++out;
                ++pos_;
                continue;
            }
            decoded = true;
            // Remembers the backslash, so that an error points at the start of the escape and not
            // into its middle.
            const size_t escape = pos_;
            if (pos_ + 1 >= size_)
                failEnd();
            const char kind = data_[pos_ + 1];
            pos_ += 2;
            switch (kind) {
            case '"':
            case '\\':
            case '/':
                data_[out++] = kind;
                break;
            case 'b':
                data_[out++] = '\b';
                break;
            case 'f':
                data_[out++] = '\f';
                break;
            case 'n':
                data_[out++] = '\n';
                break;
            case 'r':
                data_[out++] = '\r';
                break;
            case 't':
                data_[out++] = '\t';
                break;
            case 'u': {
                char32_t unit = readHex4(escape);
                if (unit >= 0xD800 && unit <= 0xDBFF && pos_ + 1 < size_ && data_[pos_] == '\\'
                    && data_[pos_ + 1] == 'u') {
                    const size_t second = pos_;
                    pos_ += 2;
                    const char32_t low = readHex4(second);
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                    } else {
                        // A lone high surrogate; the escape after it is read on its own.
                        pos_ = second;
                        unit = 0xFFFD;
                    }
                } else if (unit >= 0xD800 && unit <= 0xDFFF) {
                    // A surrogate without its partner has no valid UTF-8 form, so the replacement
                    // character takes its place.
                    unit = 0xFFFD;
                }
                // Six written bytes become at most three and a pair of twelve becomes four, so the
                // write position never overtakes the read position.
                out += writeUtf8(data_ + out, unit);
                break;
            }
            default:
                pos_ = escape;
                fail(QStringLiteral("无效的转义序列"));
            }
        }
        Node n;
        n.kind = Kind::string;
        // The length is that of the decoded form. Bytes left between its end and the closing quote
        // belong to no node.
        n.size = quint32(out - start);
        n.offset = quint32(start);
        tree_.append(n);
        ++pos_;
    }

    // Expects pos_ on the first digit and moves past the fourth; escape is where an error is
    // reported.
    char32_t readHex4(size_t escape)
    {
        if (pos_ + 4 > size_)
            failEnd();
        char32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = hexDigitValue(data_[pos_ + i]);
            if (h < 0) {
                pos_ = escape;
                fail(QStringLiteral("无效的转义序列"));
            }
            value = (value << 4) | char32_t(h);
        }
        pos_ += 4;
        return value;
    }

    [[noreturn]] void failEnd()
    {
        // Makes the message name the end of the text, wherever the parser had stopped.
        pos_ = size_;
        fail(QStringLiteral("内容意外结束"));
    }

    // Needs pos_ to be inside the text, so callers test for the end first.
    [[noreturn]] void failUnexpected()
    {
        const auto c = static_cast<unsigned char>(data_[pos_]);
        QString shown;
        if (c >= 0x20 && c < 0x7F)
            shown = QStringLiteral("「%1」").arg(QChar(c));
        else if (c >= 0x80)
            shown = QStringLiteral("「%1」").arg(
                QString::fromUtf8(data_ + pos_, qMin<qsizetype>(4, size_ - pos_)).left(1));
        else
            shown = QStringLiteral("（编码 %1）").arg(c);
        fail(QStringLiteral("意外的字符") + shown);
    }

    [[noreturn]] void fail(const QString& what)
    {
        // Columns count characters: every byte that does not continue a UTF-8 sequence.
        int column = 1;
        // A three-byte Chinese character counts as one column, because its two continuation bytes
        // are passed over.
        for (size_t i = lineStart_; i < pos_ && i < size_; ++i) {
            if ((static_cast<unsigned char>(data_[i]) & 0xC0) != 0x80)
                ++column;
        }
        throw SyntaxError(QStringLiteral("第 %1 行第 %2 列：").arg(line_).arg(column) + what);
    }

    JsonTree& tree_;
    char* data_;
    size_t size_;
    size_t pos_ = 0;
    int line_ = 1;
    size_t lineStart_ = 0;
};

// ---- tree ------------------------------------------------------------------------------------

std::shared_ptr<const JsonTree> JsonTree::parse(QByteArray utf8)
{
    auto tree = std::make_shared<JsonTree>();
    tree->text_ = std::move(utf8);
    // The parser writes decoded strings into this buffer, so it must not be shared with a copy
    // that the caller still holds.
    tree->text_.detach();
    Parser(*tree).run();
    return tree;
}

// Returns the new node's index. While the first chunk grows its nodes are moved, so a reference to
// a node must not be kept across a call; indexes stay good.
quint32 JsonTree::append(const Node& n)
{
    // The first chunk starts small and doubles up to the full size: most files an archive
    // holds are small, and a full chunk for each would cost a megabyte of zeroing per file.
    if (count_ < kChunkSize) {
        if (count_ == firstChunkCapacity_) {
            const quint32 capacity
                = firstChunkCapacity_ ? qMin(firstChunkCapacity_ * 2, kChunkSize) : kFirstChunkSize;
            auto grown = std::make_unique<Node[]>(capacity);
            if (!chunks_.empty()) {
                std::copy_n(chunks_.front().get(), count_, grown.get());
                chunks_.front() = std::move(grown);
            } else {
                chunks_.push_back(std::move(grown));
            }
            // Stays at kChunkSize once the first chunk is full, and the branch below takes over
            // from there.
            firstChunkCapacity_ = capacity;
        }
    } else if ((count_ & (kChunkSize - 1)) == 0 && (count_ >> kChunkBits) >= chunks_.size()) {
        // Later chunks are made at full size and do not move. One is added when the count reaches
        // a chunk boundary and no chunk exists there yet.
        chunks_.push_back(std::make_unique<Node[]>(kChunkSize));
    }
    node(count_) = n;
    return count_++;
}

// The index after the whole value: past all contents for a container, one further for a scalar or
// key.
quint32 JsonTree::next(quint32 index) const
{
    const Node& n = node(index);
    return n.kind == Kind::array || n.kind == Kind::object ? n.end : index + 1;
}

// Needs a value that belongs to a tree; unlike integer() and number(), it does not test for one.
JsonTree::Kind JsonTree::Value::kind() const
{
    return tree_->node(index_).kind;
}

// The view points into the tree's text and must not outlive the tree. Anything but a string gives
// an empty view, which looks the same as an empty string.
std::string_view JsonTree::Value::string() const
{
    if (!isString())
        return {};
    const Node& n = tree_->node(index_);
    return std::string_view(tree_->text_.constData() + n.offset, n.size);
}

bool JsonTree::Value::boolean() const
{
    return isBool() && tree_->node(index_).boolean;
}

// A real loses its fraction, so 2.9 gives 2. Strings, booleans and null give 0, with no attempt to
// read digits from a string.
qint64 JsonTree::Value::integer() const
{
    if (!tree_)
        return 0;
    const Node& n = tree_->node(index_);
    if (n.kind == Kind::integer)
        return n.integer;
    if (n.kind == Kind::real)
        return qint64(n.real);
    return 0;
}

double JsonTree::Value::number() const
{
    if (!tree_)
        return 0;
    const Node& n = tree_->node(index_);
    // Integers beyond 2^53 may be rounded here; integer() returns them exactly.
    if (n.kind == Kind::integer)
        return double(n.integer);
    if (n.kind == Kind::real)
        return n.real;
    return 0;
}

// Counts members as written, so {"a":1,"a":2} has size 2 although members() returns one.
qsizetype JsonTree::Value::size() const
{
    if (!isArray() && !isObject())
        return 0;
    return tree_->node(index_).size;
}

// Walks the members to the end even after a hit, so that the last of several equal keys wins, as
// in members(). The cost grows with the number of members, so for many lookups in one object a
// single pass over members() is cheaper.
JsonTree::Value JsonTree::Value::get(std::string_view key) const
{
    if (!isObject())
        return {};
    const Node& n = tree_->node(index_);
    Value found;
    quint32 i = index_ + 1;
    for (quint32 m = 0; m < n.size; ++m) {
        const Value k(tree_, i);
        const quint32 valueIndex = i + 1;
        if (k.string() == key)
            found = Value(tree_, valueIndex);
        // Steps over the value with all it contains, landing on the next key.
        i = tree_->next(valueIndex);
    }
    return found;
}

// The order of keys sets the preference, not the order in the file.
JsonTree::Value JsonTree::Value::firstPresent(std::initializer_list<std::string_view> keys) const
{
    for (const std::string_view key : keys) {
        const Value v = get(key);
        if (v.present())
            return v;
    }
    return {};
}

std::vector<JsonTree::Value> JsonTree::Value::elements() const
{
    std::vector<Value> out;
    if (!isArray())
        return out;
    const Node& n = tree_->node(index_);
    out.reserve(n.size);
    quint32 i = index_ + 1;
    for (quint32 e = 0; e < n.size; ++e) {
        out.push_back(Value(tree_, i));
        i = tree_->next(i);
    }
    return out;
}

// {"a":1,"b":2,"a":3} gives a with 3, then b with 2. The keys are views into the tree's text, so
// the result must not outlive the tree.
std::vector<JsonTree::Member> JsonTree::Value::members() const
{
    std::vector<Member> out;
    if (!isObject())
        return out;
    const Node& n = tree_->node(index_);
    out.reserve(n.size);
    // Where each key stands in `out`: a key met again keeps its first place and takes the
    // later value, all in one walk (a lookup per repeated key would make a file of many
    // repeats quadratic).
    std::unordered_map<std::string_view, size_t> places;
    places.reserve(n.size);
    quint32 i = index_ + 1;
    for (quint32 m = 0; m < n.size; ++m) {
        const std::string_view key = Value(tree_, i).string();
        const auto [place, added] = places.try_emplace(key, out.size());
        if (added)
            out.push_back({ key, Value(tree_, i + 1) });
        else
            out[place->second].value = Value(tree_, i + 1);
        i = tree_->next(i + 1);
    }
    return out;
}

QString JsonTree::numberText(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    // Zero is handled apart because the layout below works from significant digits, and this keeps
    // the sign of a negative zero.
    if (value == 0)
        return std::signbit(value) ? QStringLiteral("-0.0") : QStringLiteral("0.0");
    // Shortest round-trip digits and the decimal exponent, then the layout rules of script
    // number printing.
    char buf[64];
    const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string_view sci(buf, size_t(result.ptr - buf));
    const size_t e = sci.find('e');
    const bool negative = sci.front() == '-';
    std::string digits;
    // Collects the digits without sign and point: 12.5 is printed as 1.25e+01 and leaves "125".
    for (const char c : sci.substr(negative ? 1 : 0, e - (negative ? 1 : 0))) {
        if (c != '.')
            digits.push_back(c);
    }
    int exponent = 0;
    // from_chars does not accept a plus sign, so it is stepped over; a minus is read as part of
    // the number.
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
    const int k = int(digits.size());
    // n is the number of digits before the decimal point; zero or less means that zeros follow the
    // point first.
    const int n = exponent + 1;
    std::string out = negative ? "-" : "";
    // Whole numbers: 1500 has digits "15" and n 4, giving "1500.0". The ".0" keeps a real distinct
    // from an integer, also when the text is parsed again.
    if (k <= n && n <= 21) {
        out += digits + std::string(size_t(n - k), '0') + ".0";
    } else if (0 < n && n <= 21) {
        // The point falls inside the digits: "125" with n 2 gives "12.5".
        out += digits.substr(0, size_t(n)) + "." + digits.substr(size_t(n));
    } else if (-6 < n && n <= 0) {
        // Small fractions: 0.00015 has digits "15" and n -3, so three zeros go in after the point.
        out += "0." + std::string(size_t(-n), '0') + digits;
    } else {
        // Very large or very small values take an exponent: 1e22 has n 23 and gives "1e+22", while
        // 0.00000015 has n -6 and gives "1.5e-7".
        out += digits.substr(0, 1);
        if (k > 1)
            out += "." + digits.substr(1);
        out += "e";
        out += n - 1 >= 0 ? "+" : "-";
        out += std::to_string(std::abs(n - 1));
    }
    return QString::fromStdString(out);
}

// Strings come without quotes or escapes, containers as JSON. The results are ambiguous, since the
// string "null" and a null read the same; callers that care must check the kind.
QString JsonTree::Value::text() const
{
    if (!tree_)
        return {};
    const Node& n = tree_->node(index_);
    switch (n.kind) {
    case Kind::string:
        return toQString();
    case Kind::integer:
        return QString::number(n.integer);
    case Kind::real:
        return numberText(n.real);
    case Kind::boolean:
        return n.boolean ? QStringLiteral("true") : QStringLiteral("false");
    case Kind::null:
        return QStringLiteral("null");
    case Kind::array:
    case Kind::object:
        return QString::fromUtf8(toJson());
    }
    return {};
}

// A value without a tree gives empty bytes, which is not valid JSON, whereas a JSON null gives
// "null".
QByteArray JsonTree::Value::toJson() const
{
    QByteArray out;
    if (tree_)
        appendJson(out);
    return out;
}

// Appends compact JSON, without white space, and calls itself for nested values. Needs a value
// that belongs to a tree; toJson checks that for the outermost one.
void JsonTree::Value::appendJson(QByteArray& out) const
{
    const Node& n = tree_->node(index_);
    switch (n.kind) {
    case Kind::null:
        out.append("null");
        return;
    case Kind::boolean:
        out.append(n.boolean ? "true" : "false");
        return;
    case Kind::integer:
        out.append(QByteArray::number(n.integer));
        return;
    case Kind::real:
        // JSON has no infinity, so a number that was read as 1e400 is written as null, while
        // text() shows "Infinity".
        out.append(std::isfinite(n.real) ? numberText(n.real).toUtf8() : QByteArray("null"));
        return;
    case Kind::string:
        appendJsonQuoted(out, string());
        return;
    case Kind::array: {
        out.append('[');
        bool first = true;
        for (const Value& element : elements()) {
            if (!first)
                out.append(',');
            first = false;
            element.appendJson(out);
        }
        out.append(']');
        return;
    }
    case Kind::object: {
        out.append('{');
        bool first = true;
        // Going through members() writes a repeated key once, with its last value, so the output
        // can have fewer members than the source.
        for (const Member& member : members()) {
            if (!first)
                out.append(',');
            first = false;
            appendJsonQuoted(out, member.key);
            out.append(':');
            member.value.appendJson(out);
        }
        out.append('}');
        return;
    }
    }
}
