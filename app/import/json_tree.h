#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

// A JSON document read from UTF-8 text, for the importers. Object members keep the order they
// have in the file (searches walk them in that order and error texts name the first keys), and
// a large export costs little more than its own size: the nodes sit in one compact array and
// strings are decoded in place inside the text, which the tree keeps. Read-only once built.
//
// Duplicate keys: a lookup finds the last value, and walking the members gives each key once,
// at the place where it first appears, with that last value.
class JsonTree {
public:
    enum class Kind : quint8 { null, boolean, integer, real, string, array, object };

    // The text is not JSON. The message says where and what, in the user's words.
    class SyntaxError : public std::runtime_error {
    public:
        explicit SyntaxError(const QString& message)
            : std::runtime_error(message.toStdString())
            , message_(message)
        {
        }
        const QString& message() const { return message_; }

    private:
        QString message_;
    };

    struct Member;

    // A handle on one value of a tree; valid while the tree lives. A default-constructed
    // handle stands for a missing value.
    class Value {
    public:
        Value() = default;

        bool exists() const { return tree_ != nullptr; }
        // Present and not null: only such values count when keys are tried in turn.
        bool present() const { return tree_ && kind() != Kind::null; }
        Kind kind() const;
        bool isString() const { return tree_ && kind() == Kind::string; }
        bool isArray() const { return tree_ && kind() == Kind::array; }
        bool isObject() const { return tree_ && kind() == Kind::object; }
        bool isNumber() const { return tree_ && (kind() == Kind::integer || kind() == Kind::real); }
        bool isBool() const { return tree_ && kind() == Kind::boolean; }

        // The UTF-8 bytes of a string; empty for anything else.
        std::string_view string() const;
        QString toQString() const { return QString::fromUtf8(string().data(), qsizetype(string().size())); }
        bool boolean() const;
        qint64 integer() const;
        // Any number as floating point.
        double number() const;
        // Members of an object or elements of an array.
        qsizetype size() const;

        // The object's value under `key` (its last one), or a missing value.
        Value get(std::string_view key) const;
        // The first of `keys` whose value is present and not null, or a missing value.
        Value firstPresent(std::initializer_list<std::string_view> keys) const;
        // The elements of an array in order; empty for anything else.
        std::vector<Value> elements() const;
        // The members of an object in file order, each key once; empty for anything else.
        std::vector<Member> members() const;

        // The value turned into text: a string as it is, numbers and booleans in their usual
        // text form ("3", "2.5", "true"), null as "null", arrays and objects as compact JSON.
        QString text() const;
        // Compact JSON of the value, keys in file order.
        QByteArray toJson() const;

    private:
        friend class JsonTree;
        Value(const JsonTree* tree, quint32 index)
            : tree_(tree)
            , index_(index)
        {
        }
        void appendJson(QByteArray& out) const;

        const JsonTree* tree_ = nullptr;
        quint32 index_ = 0;
    };

    struct Member {
        std::string_view key;
        Value value;
    };

    // Parses the whole text (which should be UTF-8); white space around the value is allowed,
    // anything else after it is not. Throws SyntaxError.
    static std::shared_ptr<const JsonTree> parse(QByteArray utf8);

    Value root() const { return Value(this, 0); }

    // How deep arrays and objects may nest.
    static constexpr int kMaxDepth = 64;

    // The text form of a floating-point number as a script would print it: shortest digits,
    // "2.0" for whole numbers, exponent form below 1e-6 and from 1e21 ("1e+21", "1.5e-7").
    static QString numberText(double value);

private:
    // One value. Strings: `size` bytes from `offset` in the text; arrays and objects: `size`
    // members or elements, and the node after their last descendant in `end`.
    struct Node {
        Kind kind = Kind::null;
        quint32 size = 0;
        union {
            quint32 offset;
            quint32 end;
            qint64 integer;
            double real;
            bool boolean;
        };
    };
    static_assert(sizeof(Node) == 16);

    static constexpr int kChunkBits = 16;
    static constexpr quint32 kChunkSize = 1u << kChunkBits;
    static constexpr quint32 kFirstChunkSize = 64;

    const Node& node(quint32 index) const { return chunks_[index >> kChunkBits][index & (kChunkSize - 1)]; }
    Node& node(quint32 index) { return chunks_[index >> kChunkBits][index & (kChunkSize - 1)]; }
    quint32 append(const Node& n);
    // The node after `index` and all its descendants.
    quint32 next(quint32 index) const;

    class Parser;
    friend class Parser;

    QByteArray text_;
    // Nodes in chunks, so that a large document never needs a copy of all of them at once.
    std::vector<std::unique_ptr<Node[]>> chunks_;
    quint32 count_ = 0;
    // Nodes the first chunk has room for; later chunks are always full size.
    quint32 firstChunkCapacity_ = 0;
};
