// Generators of the benchmark's data set (see data_set.h). Each file is made
// from its own seed, by a model of how such data are made: prose from a
// vocabulary with Zipf-distributed words, logs and source code from
// templates, machine code from weighted instruction encodings laid out as a
// program's sections, pictures drawn with shapes, gradients, textures and
// noise and then stored as direct colour, indexed colour, or cut into 8x8
// tiles as a tile converter does, palettes as colour ramps with their fade
// and cycle frames, fonts as glyphs assembled from strokes, sound as
// oscillators under envelopes.
#include "data_set.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <string_view>
#include <type_traits>

namespace fwgui::bench {
namespace {

using Bytes = std::vector<std::uint8_t>;

// splitmix64: small, fast, and the same on every host.
struct Rng {
    // The generator's only state. Each draw moves it by one fixed odd step, so a file's bytes
    // depend only on its seed and on the order of the draws.
    std::uint64_t state;
    // Scales the seed by splitmix64's increment, so that neighbouring seeds such as 1 and 2 start
    // far apart in the sequence.
    explicit Rng(std::uint64_t seed) : state(seed * 0x9E3779B97F4A7C15u + 1) {}
    // Adds the increment to the state and mixes a copy with two xor-shift-multiply rounds and a
    // final xor-shift. The state itself moves only by an odd constant, so it cycles through all
    // 2^64 values before repeating.
    std::uint64_t next()
    {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }
    // Uniform in [0, n).
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(((next() >> 32) * n) >> 32); }
    // Uniform in [lo, hi].
    int range(int lo, int hi) { return lo + static_cast<int>(below(static_cast<std::uint32_t>(hi - lo + 1))); }
    // True with probability p/100. below(100) is in 0..99, so percent(0) is never true and
    // percent(100) always is.
    bool percent(unsigned p) { return below(100) < p; }
    // Returns a uniformly chosen element by reference. The vector must not be empty, because
    // below(0) yields index 0.
    template <typename T>
    const T& pick(const std::vector<T>& v) { return v[below(static_cast<std::uint32_t>(v.size()))]; }
};

// Picks index r with weight proportional to 1 / (r + 1).
class Zipf {
public:
    // Stores running totals of the integer weights 1000000 / (r + 1). For n = 3 they are 1000000,
    // 1500000 and 1833333, so rank 0 gets more than half the draws. n must be at least 1, since
    // every draw reads the last total.
    explicit Zipf(std::size_t n)
    {
        std::uint64_t total = 0;
        for (std::size_t r = 0; r < n; ++r)
            cumulative_.push_back(total += 1'000'000 / (r + 1));
    }
    // Draws x below the total and returns the first rank whose running total exceeds x. With the
    // totals above, x = 999999 gives rank 0 and x = 1000000 gives rank 1.
    std::size_t operator()(Rng& rng) const
    {
        const std::uint64_t x = rng.next() % cumulative_.back();
        return static_cast<std::size_t>(std::upper_bound(cumulative_.begin(), cumulative_.end(), x) -
                                        cumulative_.begin());
    }

private:
    // Non-decreasing running totals, one per rank. The last one is the modulus of every draw.
    std::vector<std::uint64_t> cumulative_;
};

// Keeps only the low 8 bits of v, so callers may pass wider values, as put16 and the packers do.
void put8(Bytes& b, unsigned v) { b.push_back(static_cast<std::uint8_t>(v)); }
// Little endian: put16(b, 0x1234) appends 0x34 then 0x12. Bits above the sixteenth are dropped.
void put16(Bytes& b, unsigned v)
{
    put8(b, v);
    put8(b, v >> 8);
}
// Low half first, so every multi-byte value in the data set is little endian.
void put32(Bytes& b, std::uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
void put64(Bytes& b, std::uint64_t v)
{
    put32(b, static_cast<std::uint32_t>(v));
    put32(b, static_cast<std::uint32_t>(v >> 32));
}
void put_text(Bytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }
// Pads until the whole vector's length, not the last piece's, is a multiple of alignment. An
// already aligned vector is left unchanged.
void pad_to(Bytes& b, std::size_t alignment, std::uint8_t fill = 0)
{
    while (b.size() % alignment != 0)
        b.push_back(fill);
}
void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// Builds a string piece by piece. The operands of `text << a << b` are
// evaluated left to right, where those of `a + b` (and a function's
// arguments) are not: pieces drawn from the generator must be joined this
// way, or another compiler draws them in another order and makes other bytes.
struct Text {
    // The text built so far. Generators read it back through s for its size and its bytes.
    std::string s;
    Text& operator<<(std::string_view piece)
    {
        s += piece;
        return *this;
    }
    Text& operator<<(char c)
    {
        s += c;
        return *this;
    }
    // Integral values are written in decimal. std::uint8_t is unsigned char, not char, so it takes
    // this overload and prints as digits rather than as a character.
    template <typename T>
        requires std::is_integral_v<T>
    Text& operator<<(T value)
    {
        s += std::to_string(value);
        return *this;
    }
};

// Writes exactly `digits` lowercase hex digits, most significant first. Higher digits are cut off
// and missing ones stay '0': hex(0x1234, 2) gives "34" and hex(0x1F, 4) gives "001f".
std::string hex(std::uint64_t v, int digits)
{
    std::string s(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, v >>= 4)
        s[static_cast<std::size_t>(i)] = "0123456789abcdef"[v & 15];
    return s;
}

// Pads on the left only. A string already at least width long comes back unchanged, so
// pad_left("123", 2) stays "123".
std::string pad_left(std::string s, std::size_t width, char fill = '0')
{
    if (s.size() < width)
        s.insert(0, width - s.size(), fill);
    return s;
}

// ---------------------------------------------------------------- text

const std::vector<std::string> kFunctionWords = {
    "the", "of", "and", "to", "a", "in", "is", "it", "that", "was", "for", "on", "are", "with", "as",
    "be", "at", "this", "by", "from", "or", "have", "an", "they", "which", "one", "you", "were", "all",
    "we", "when", "there", "can", "been", "has", "more", "if", "no", "their", "out", "so", "up", "into",
    "than", "its", "some", "two", "may", "only", "also", "not", "but", "what", "each", "other", "then",
    "these", "first", "any", "would", "over", "new", "after", "most", "where", "through", "between"};

// Words made of syllables, shortest first, so that Zipf's law favours short
// words as language does.
std::vector<std::string> make_vocabulary(Rng& rng, std::size_t n)
{
    static const char* const onsets[] = {"",   "b",  "c",  "d",  "f",  "g",  "h",  "l",  "m",  "n",  "p",
                                         "r",  "s",  "t",  "v",  "w",  "st", "tr", "pr", "ch", "sh", "th",
                                         "br", "cl", "gr", "pl", "sp", "wh", "k",  "j",  "fr", "dr"};
    static const char* const vowels[] = {"a", "e", "i", "o", "u", "ea", "ou", "ai", "io", "ee", "a", "e", "o", "i"};
    static const char* const codas[] = {"", "", "n", "r", "s", "t", "l", "nd", "st", "ng", "ck", "rt", "m", "nt", "ll"};
    // The empty strings make a part optional, and repeats weight the choice. A suffix is left off
    // 4 times in 13, a coda 2 times in 15, and "a", "e", "i" and "o" each appear twice among the
    // vowels.
    static const char* const suffixes[] = {"", "", "", "", "s", "ed", "ing", "ly", "tion", "er", "ment", "al", "ness"};
    std::vector<std::string> words;
    // Rejects duplicate words, so the loop keeps drawing until n distinct words exist. Each
    // rejected word has still consumed its draws from the generator.
    std::map<std::string, bool> seen;
    while (words.size() < n) {
        // Word length grows with rank: the first n/8 words have one syllable, those up to n/2 have
        // one or two, and the rest two to four. For n = 4000 that is ranks 0-499, 500-1999 and
        // 2000-3999.
        const int syllables = words.size() < n / 8 ? 1 : (words.size() < n / 2 ? rng.range(1, 2) : rng.range(2, 4));
        std::string w;
        for (int s = 0; s < syllables; ++s) {
            w += onsets[rng.below(std::size(onsets))];
            w += vowels[rng.below(std::size(vowels))];
            w += codas[rng.below(std::size(codas))];
        }
        w += suffixes[rng.below(std::size(suffixes))];
        if (!seen[w]) {
            seen[w] = true;
            words.push_back(w);
        }
    }
    return words;
}

// Prose wrapped at 72 columns, in paragraphs that each favour a few topic
// words.
Bytes make_prose(std::uint64_t seed, std::size_t size)
{
    Rng rng(seed);
    // The vocabulary is drawn from the same generator before any prose is written, so each seed
    // gives its own words as well as its own text.
    const std::vector<std::string> vocabulary = make_vocabulary(rng, 4000);
    const Zipf function_zipf(kFunctionWords.size());
    const Zipf content_zipf(vocabulary.size());
    std::string out;
    std::size_t column = 0;
    // Wraps before a word that would pass column 72, counting the space before it. At column 68 a
    // two-letter word needs 68 + 2 + 1 = 71 and stays on the line, while a four-letter word needs
    // 73 and starts a new one. A wrapped word gets no leading space.
    auto emit_word = [&](std::string word) {
        if (column + word.size() + 1 > 72) {
            out += '\n';
            column = 0;
        } else if (column > 0) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
    };
    while (out.size() < size) {
        std::vector<std::size_t> topic;
        // A paragraph's topic: 12 ranks drawn by Zipf and shifted by up to 299, so topic words
        // lean toward rarer words than plain draws do. Indexes past the vocabulary are clamped to
        // its last word when used.
        for (int i = 0; i < 12; ++i) {
            const std::size_t word = content_zipf(rng);
            topic.push_back(word + rng.below(300));
        }
        const int sentences = rng.range(3, 9);
        for (int s = 0; s < sentences; ++s) {
            const int words = rng.range(5, 26);
            for (int w = 0; w < words; ++w) {
                std::string word;
                // Of all words, 46% are function words and 0.54 x 25% = 13.5% are topic words.
                // About 0.54 x 0.75 x 3% = 1.2% are numbers below 100 or below 10000, and the
                // remaining 39.3% are plain Zipf draws.
                if (rng.percent(46))
                    word = kFunctionWords[function_zipf(rng)];
                else if (rng.percent(25))
                    word = vocabulary[std::min(topic[rng.below(12)], vocabulary.size() - 1)];
                else if (rng.percent(3))
                    word = std::to_string(rng.below(rng.percent(50) ? 100 : 10000));
                else
                    word = vocabulary[content_zipf(rng)];
                // Capitalises only a lower-case ASCII first letter, by subtracting 32. A number
                // that opens a sentence stays as it is.
                if (w == 0)
                    word[0] = static_cast<char>(word[0] >= 'a' && word[0] <= 'z' ? word[0] - 32 : word[0]);
                // The last word of a sentence gets '.' 85% of the time, otherwise '?' or '!'
                // evenly. Other words get a comma or semicolon 9% of the time, in the ratio 85 to
                // 15.
                if (w + 1 == words)
                    word += rng.percent(85) ? "." : (rng.percent(50) ? "?" : "!");
                else if (rng.percent(9))
                    word += rng.percent(85) ? "," : ";";
                emit_word(word);
            }
        }
        // A blank line ends the paragraph, and the next one starts at column 0. The final resize
        // cuts the text at exactly size bytes, even in the middle of a word.
        out += "\n\n";
        column = 0;
    }
    out.resize(size);
    return Bytes(out.begin(), out.end());
}

// A program's log: timestamped lines from a few dozen message templates.
Bytes make_log(std::uint64_t seed, std::size_t size)
{
    Rng rng(seed);
    // By message type, most frequent first.
    const std::vector<std::string> modules = {"gfx.frame", "fs.nand",   "input.touch", "gfx.palette", "gui.widget",
                                              "sys.power", "fs.nand",   "snd.mixer",   "net.wifi",    "gui.menu",
                                              "gfx.tiles", "fw.update"};
    const std::vector<std::string> names = {"main_menu", "settings", "clock", "alarm", "language", "touch_screen",
                                            "user_name", "birthday", "message", "colour", "wireless", "start_mode"};
    std::string out;
    // The clock starts at 08:15:02.347, counted in milliseconds, and only moves forward.
    std::uint64_t ms = 8 * 3600000ull + 15 * 60000ull + 2347;
    std::uint32_t frame = 1000;
    const Zipf type_zipf(modules.size());
    while (out.size() < size) {
        // 80% of steps are one frame of 16 or 17 ms; the rest are pauses of up to 4999 ms.
        ms += rng.percent(80) ? 16 + rng.below(2) : rng.below(5000);
        const std::uint64_t s = ms / 1000;
        // Hours wrap at 24 while the date prefix stays fixed. No piece of this sum draws from the
        // generator, so the order in which it is evaluated does not change the bytes.
        std::string line = "2023-11-04 " + pad_left(std::to_string(s / 3600 % 24), 2) + ":" +
                           pad_left(std::to_string(s / 60 % 60), 2) + ":" + pad_left(std::to_string(s % 60), 2) +
                           "." + pad_left(std::to_string(ms % 1000), 3) + " ";
        // Message types follow a Zipf law over the 12 modules, so frame messages (type 0) are the
        // most common. The type picks both the module tag and the case below.
        const auto type = static_cast<unsigned>(type_zipf(rng));
        const unsigned level = rng.below(100);
        // Below 80 is INFO, below 97 DEBUG, else WARN. The exception is a type-11 line drawn below
        // 5, which is an ERROR. The padded "INFO " and "WARN " keep the bracket in the same column
        // as the five-letter levels.
        line += type == 11 && level < 5 ? "ERROR" : level < 80 ? "INFO " : level < 97 ? "DEBUG" : "WARN ";
        line += " [" + modules[type] + "] ";
        // Pieces that draw from the generator go through Text, so they are drawn left to right on
        // every compiler.
        Text text;
        switch (type) {
        case 0:
            text << "frame " << frame++ << " drawn in " << (rng.percent(80) ? 3 : rng.range(1, 16)) << '.'
                 << rng.below(10) << " ms";
            break;
        case 1:
            // A word-aligned address below.(0x400000) words past 0x02000000, which lies within 16
            // MiB above that base.
            text << "loaded " << rng.pick(names) << ".bin (" << rng.range(512, 200000) << " bytes) at 0x"
                 << hex(0x02000000u + rng.below(0x400000) * 4, 8);
            break;
        case 2:
            text << "touch at (" << rng.below(256) << ", " << rng.below(192) << ") pressure " << rng.below(4096);
            break;
        case 3:
            text << "palette " << rng.below(16) << " faded to " << rng.below(32) << "/31";
            break;
        case 4:
            text << "widget " << rng.pick(names) << " state changed: "
                 << (rng.percent(50) ? "hidden -> shown" : "shown -> hidden");
            break;
        case 5:
            text << "battery " << rng.range(3400, 4200) << " mV, temperature " << rng.range(20, 45) << " C";
            break;
        case 6:
            // count is a power of two from 1 to 32.
            text << "read sector " << rng.below(262144) << " count " << (1u << rng.below(6)) << " ok";
            break;
        case 7:
            text << "mixer: channel " << rng.below(16) << " start sample " << rng.below(64) << " volume "
                 << rng.below(128) << " pan " << rng.below(128);
            break;
        case 8:
            text << "scan found " << rng.below(8) << " access points, best rssi -" << rng.range(30, 90) << " dBm";
            break;
        case 9:
            text << "menu item " << rng.below(12) << " selected (" << rng.pick(names) << ")";
            break;
        case 10:
            text << "tile cache: " << rng.below(1024) << " hits, " << rng.below(64) << " misses, " << rng.below(512)
                 << " tiles resident";
            break;
        default:
            text << "checksum 0x" << hex(rng.below(65536), 4) << " for block " << rng.below(64)
                 << (rng.percent(95) ? " matches" : " DIFFERS, retrying");
            break;
        }
        line += text.s;
        out += line + "\n";
    }
    out.resize(size);
    return Bytes(out.begin(), out.end());
}

// C source: functions built from statement templates over identifiers made
// of a programming vocabulary.
Bytes make_source(std::uint64_t seed, std::size_t size)
{
    Rng rng(seed);
    const std::vector<std::string> parts = {
        "widget", "frame", "buffer", "tile",  "palette", "draw",   "count", "index", "offset", "size",
        "width",  "height", "color", "font",  "glyph",   "menu",   "item",  "list",  "node",   "next",
        "state",  "flags",  "value", "result", "error",  "data",   "len",   "ptr",   "screen", "layer",
        "map",    "sprite", "anim",  "timer", "event",   "touch",  "key",   "text",  "line",   "row",
        "col",    "pixel",  "scale", "pos",   "base",    "mask",   "shift", "page",  "entry",  "table"};
    const Zipf part_zipf(parts.size());
    // Builds an identifier of 1 to max_parts Zipf-chosen parts joined by '_', such as
    // "widget_index". The frequent parts recur, as names in one code base do.
    auto ident = [&](int max_parts) {
        std::string s = parts[part_zipf(rng)];
        for (int i = rng.range(1, max_parts); i > 1; --i)
            s += "_" + parts[part_zipf(rng)];
        return s;
    };
    const std::vector<std::string> types = {"int", "unsigned", "u8", "u16", "u32", "s32", "struct widget *",
                                            "const char *", "bool", "size_t"};
    std::vector<std::string> functions;
    // A fixed pool of 400 function names, possibly with repeats. It serves both definitions and
    // calls, so names recur across the file.
    for (int i = 0; i < 400; ++i)
        functions.push_back(ident(3));
    Text out;
    out << "/* generated GUI module */\n#include \"gui.h\"\n#include \"gfx.h\"\n\n";
    while (out.s.size() < size) {
        const std::string& name = rng.pick(functions);
        // 60% of functions are static. The return type and the name follow, then the parameter
        // list.
        out << (rng.percent(60) ? "static " : "") << rng.pick(types) << ' ' << name << '(';
        const int params = rng.range(0, 4);
        std::vector<std::string> locals;
        for (int p = 0; p < params; ++p) {
            locals.push_back(ident(2));
            out << (p ? ", " : "") << rng.pick(types) << ' ' << locals.back();
        }
        // An empty parameter list is written as (void), C's form for a function that takes no
        // arguments.
        out << (params ? ")\n{\n" : "void)\n{\n");
        for (int v = rng.range(0, 4); v > 0; --v) {
            locals.push_back(ident(2));
            out << "    " << rng.pick(types) << ' ' << locals.back() << (rng.percent(50) ? " = 0;\n" : ";\n");
        }
        // A function with no parameters and no locals still needs an operand for its statements,
        // so it gets i, which it does not declare.
        if (locals.empty())
            locals.push_back("i");
        // Depth 1 is the function body. Each if or for opens a block up to depth 4; at depth 4 the
        // new block is closed on the next line instead. Braces therefore always balance, and
        // indentation stays at most 16 spaces.
        int depth = 1;
        for (int st = rng.range(3, 25); st > 0; --st) {
            const std::string indent(static_cast<std::size_t>(4 * depth), ' ');
            const std::string& a = rng.pick(locals);
            switch (rng.below(10)) {
            case 0:
                out << indent << "if (" << a << ' ' << (rng.percent(50) ? "==" : "<") << ' ' << rng.below(64) << ") {\n";
                if (depth < 4)
                    ++depth;
                else
                    out << indent << "}\n";
                break;
            case 1:
                out << indent << "for (i = 0; i < " << a << "->" << ident(1) << "; i++) {\n";
                if (depth < 4)
                    ++depth;
                else
                    out << indent << "}\n";
                break;
            case 2:
                if (depth > 1) {
                    --depth;
                    // A closing brace is indented to the depth it returns to.
                    out << std::string(static_cast<std::size_t>(4 * depth), ' ') << "}\n";
                }
                break;
            case 3:
                out << indent << "/* " << ident(3) << ' ' << ident(1) << " */\n";
                break;
            case 4:
                out << indent << rng.pick(functions) << '(' << a << ", " << rng.below(256) << ");\n";
                break;
            case 5:
                out << indent << a << " = " << rng.pick(locals) << " + " << rng.below(16) << ";\n";
                break;
            case 6:
                out << indent << a << "->" << ident(2) << " = " << rng.pick(functions) << '(' << rng.pick(locals)
                    << ");\n";
                break;
            case 7:
                out << indent << "if (!" << a << ")\n" << indent << "    return " << (rng.percent(50) ? "-1" : "0")
                    << ";\n";
                break;
            case 8:
                out << indent << a << " |= 1 << " << rng.below(16) << ";\n";
                break;
            default:
                out << indent << a << '[' << rng.pick(locals) << "] = 0x" << hex(rng.below(65536), 4) << ";\n";
                break;
            }
        }
        // Closes every block still open, innermost first, so that the return below sits at depth
        // 1.
        for (; depth > 1; --depth)
            out << std::string(static_cast<std::size_t>(4 * (depth - 1)), ' ') << "}\n";
        // Returns the first parameter or local, or i when there was none.
        out << "    return " << locals.front() << ";\n}\n\n";
    }
    out.s.resize(size);
    return Bytes(out.s.begin(), out.s.end());
}

// A GUI layout in XML: screens of nested panels, buttons, labels and images.
Bytes make_markup(std::uint64_t seed, std::size_t size)
{
    Rng rng(seed);
    const std::vector<std::string> words = make_vocabulary(rng, 300);
    Text out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<layout version=\"2\">\n";
    int screen = 0;
    while (out.s.size() < size) {
        // Screen names join a random word with a running counter, so no two screens share a name.
        out << "  <screen name=\"" << words[rng.below(300)] << '_' << screen++
            << "\" width=\"256\" height=\"192\" background=\"bg_" << rng.below(40) << "\">\n";
        for (int p = rng.range(1, 5); p > 0; --p) {
            // Panel positions and sizes are multiples of 8, which keeps them on the tile grid.
            out << "    <panel x=\"" << rng.below(32) * 8 << "\" y=\"" << rng.below(24) * 8 << "\" width=\""
                << rng.range(4, 32) * 8 << "\" height=\"" << rng.range(2, 24) * 8 << "\" palette=\"" << rng.below(16)
                << "\">\n";
            for (int w = rng.range(1, 8); w > 0; --w) {
                const unsigned type = rng.below(3);
                out << "      <" << (type == 0 ? "button" : type == 1 ? "label" : "image") << " id=\""
                    << words[rng.below(300)] << '_' << rng.below(100) << "\" x=\"" << rng.below(256) << "\" y=\""
                    << rng.below(192) << '"';
                // Images carry a tile number and a width. Buttons and labels carry text and a
                // font, and only buttons carry an action.
                if (type == 2)
                    out << " tiles=\"" << rng.below(1024) << "\" width=\"" << rng.range(1, 8) * 8 << '"';
                else
                    out << " text=\"" << words[rng.below(300)] << ' ' << words[rng.below(300)] << "\" font=\""
                        << (rng.percent(70) ? "small" : "large") << '"';
                if (type == 0)
                    out << " action=\"" << words[rng.below(300)] << '"';
                out << "/>\n";
            }
            out << "    </panel>\n";
        }
        out << "  </screen>\n";
    }
    out.s.resize(size);
    return Bytes(out.s.begin(), out.s.end());
}

// ---------------------------------------------------------------- code

// x86-64 functions: prologue, a body of common instructions in their real
// encodings (register and displacement choices biased as compilers bias
// them), epilogue, padding to 16 bytes. Calls and RIP-relative loads point
// at real addresses of the program.
struct CodeLayout {
    // Where .text starts in memory. Function and call addresses are this base plus an offset into
    // the text.
    std::uint64_t text_base = 0x401000;
    // make_elf sets this and rodata_size before the text is made, since lea targets are drawn from
    // that range.
    std::uint64_t rodata_base = 0;
    std::uint64_t rodata_size = 0;
    // Filled as each function's prologue is written. Calls pick from this list, so a listed target
    // is always an earlier function.
    std::vector<std::uint64_t> functions;  // addresses of functions made so far
};

Bytes make_x86_text(Rng& rng, std::size_t size, CodeLayout& layout)
{
    Bytes text;
    const Zipf reg_zipf(8);
    // reg_zipf ranks these registers, so rax is drawn most often and r9 least. rsp and rbp are not
    // in the list.
    const std::array<unsigned, 8> regs = {0, 7, 6, 2, 1, 3, 8, 9};  // rax rdi rsi rdx rcx rbx r8 r9
    auto reg = [&] { return regs[reg_zipf(rng)]; };
    auto addr = [&] { return layout.text_base + text.size(); };
    // A displacement of -8 to -96 in steps of 8, stored as one byte: k = 1 gives 0xF8 and k = 12
    // gives 0xA0.
    auto disp8 = [&] { return static_cast<unsigned>(-8 * rng.range(1, 12)) & 0xFF; };
    // One instruction of a function's body.
    auto emit = [&](Bytes& t) {
        // Writes REX 0x48 (64-bit operand), taking R from bit 3 of the reg-field register and B
        // from bit 3 of the rm register. For example, rex(8, 0) writes 0x4C.
        auto rex = [&](unsigned r, unsigned b) { put8(t, 0x48 | (r >> 3) << 2 | (b >> 3)); };
        const unsigned r = reg(), b = reg();
        // Twenty equally likely cases, several of them spanning two or three labels. Stack loads
        // (3 in 20), stack stores, calls and short conditional jumps are therefore the most
        // frequent.
        switch (rng.below(20)) {
        case 0:
        case 1:
        case 2:  // mov r64, [rbp - d]
            rex(r, 0);
            put8(t, 0x8B);
            // ModRM 0x45 | reg << 3 has mod 01 and rm 101, which addresses [rbp + disp8]; the one
            // displacement byte follows.
            put8(t, 0x45 | (r & 7) << 3);
            put8(t, disp8());
            return;
        case 3:
        case 4:  // mov [rbp - d], r64
            rex(r, 0);
            put8(t, 0x89);
            put8(t, 0x45 | (r & 7) << 3);
            put8(t, disp8());
            return;
        case 5:  // mov r32, [b + d8]
            // r8 and r9 would need a REX.B prefix that this form does not write, so such a draw
            // emits nothing. The caller still counts it as one instruction.
            if ((b & 7) == 4 || (b & 7) == 5 || b > 7)
                return;
            put8(t, 0x8B);
            put8(t, 0x40 | (r & 7) << 3 | b);
            // Offsets 0 to 60 in steps of 4, like field offsets into a structure.
            put8(t, rng.below(16) * 4);
            return;
        case 6:  // mov r64, r64
            // In mov r/m64, r64 the source sits in the reg field and the destination in rm. So b
            // goes to REX.R and r to REX.B.
            rex(b, r);
            put8(t, 0x89);
            put8(t, 0xC0 | (b & 7) << 3 | (r & 7));
            return;
        case 7: {  // mov r32, imm32
            if (r > 7)
                return;
            // The opcode is 0xB8 plus the register, then the immediate. It is a byte-sized value
            // 60% of the time, 0xFFFFFFFF minus up to 15 20% of the time, and 32 random bits
            // otherwise.
            put8(t, 0xB8 + r);
            const unsigned kind = rng.below(10);
            put32(t, kind < 6 ? rng.below(256) : kind < 8 ? 0xFFFFFFFFu - rng.below(16) : static_cast<std::uint32_t>(rng.next()));
            return;
        }
        case 8:  // xor r32, r32
            if (r > 7)
                return;
            put8(t, 0x31);
            put8(t, 0xC0 | r << 3 | r);
            return;
        case 9: {  // lea r64, [rip + rodata]
            rex(r, 0);
            put8(t, 0x8D);
            // In 64-bit mode, mod 00 with rm 101 is RIP-relative: the displacement is added to the
            // address of the next instruction.
            put8(t, 0x05 | (r & 7) << 3);
            // An 8-aligned address inside .rodata.
            const std::uint64_t target = layout.rodata_base + rng.below(static_cast<std::uint32_t>(layout.rodata_size)) / 8 * 8;
            // The displacement field holds the instruction's last four bytes. When writing
            // straight into the text, addr() is the field's own address, so addr() + 4 is where
            // the next instruction starts.
            put32(t, static_cast<std::uint32_t>(target - (addr() + 4)));
            return;
        }
        case 10:
        case 11: {  // call rel32
            put8(t, 0xE8);
            // Once two functions exist, 80% of calls go to one of the last 200 functions made,
            // picked uniformly. The rest go to a 16-aligned address up to 64 KiB past the current
            // position.
            const std::uint64_t target =
                layout.functions.size() > 1 && rng.percent(80)
                    ? layout.functions[layout.functions.size() - 1 - rng.below(std::min<std::uint32_t>(
                                                                        static_cast<std::uint32_t>(layout.functions.size()), 200))]
                    : layout.text_base + (t.size() + rng.below(65536)) / 16 * 16;
            put32(t, static_cast<std::uint32_t>(target - (addr() + 4)));
            return;
        }
        case 12:  // test r64, r64 / cmp r64, imm8
            // rex(r, r) sets both R and B, as either form needs when r is r8 or r9. test puts r in
            // both reg and rm; cmp's form puts it in rm.
            rex(r, r);
            if (rng.percent(50)) {
                put8(t, 0x85);
                put8(t, 0xC0 | (r & 7) << 3 | (r & 7));
            } else {
                put8(t, 0x83);
                // 0x83 with reg field 7 is cmp r/m64, imm8. ModRM 0xF8 | reg means mod 11, reg
                // field 7, and the register in rm.
                put8(t, 0xF8 | (r & 7));
                put8(t, rng.below(32));
            }
            return;
        case 13:
        case 14:  // jcc rel8
            // Condition codes 4 and 5 (je and jne) get 60% of the draws, plus their share of the
            // uniform 40%.
            put8(t, 0x70 | (rng.percent(60) ? 4 + rng.below(2) : rng.below(16)));
            put8(t, static_cast<unsigned>(rng.range(-60, 100)) & 0xFF);
            return;
        case 15:  // jcc / jmp rel32
            if (rng.percent(50)) {
                put8(t, 0x0F);
                // 0x0F 0x84 or 0x85 is je or jne with a 32-bit offset; 0xE9 is jmp rel32.
                put8(t, 0x84 + rng.below(2));
            } else {
                put8(t, 0xE9);
            }
            put32(t, static_cast<std::uint32_t>(rng.range(-2000, 4000)));
            return;
        case 16:  // add / sub r64, imm8
            rex(0, r);
            put8(t, 0x83);
            // With opcode 0x83, ModRM 0xC0 | r selects add and 0xE8 | r selects sub, with the
            // register in rm.
            put8(t, (rng.percent(50) ? 0xC0 : 0xE8) | (r & 7));
            put8(t, rng.below(8) * 8);
            return;
        case 17:  // movzx r32, byte [b + d8]
            if (b > 7 || (b & 7) == 4 || (b & 7) == 5)
                return;
            put_text(t, "\x0f\xb6");
            put8(t, 0x40 | (r & 7) << 3 | b);
            put8(t, rng.below(64));
            return;
        case 18:  // movss / movsd xmm, [rbp - d]
            put8(t, rng.percent(50) ? 0xF3 : 0xF2);
            put_text(t, "\x0f");
            put8(t, rng.percent(50) ? 0x10 : 0x11);
            // Uses xmm0 to xmm3 in the reg field and [rbp + disp8] as the memory operand.
            put8(t, 0x45 | rng.below(4) << 3);
            put8(t, disp8());
            return;
        default:  // setcc / cmovcc
            if (rng.percent(50)) {
                put8(t, 0x0F);
                // 0x0F 0x94 or 0x95 is sete or setne; below, 0x0F 0x44 or 0x45 is cmove or cmovne.
                put8(t, 0x94 + rng.below(2));
                put8(t, 0xC0 | (r & 7));
            } else {
                rex(r, b);
                put8(t, 0x0F);
                put8(t, 0x44 + rng.below(2));
                put8(t, 0xC0 | (r & 7) << 3 | (b & 7));
            }
            return;
        }
    };
    // Sequences that a compiler emits again and again (inlined helpers,
    // common idioms), reused across the program.
    std::vector<Bytes> idioms(96);
    // Each of the 96 idioms is 2 to 6 instructions drawn once, before any function. Copies of one
    // idiom are therefore byte-identical wherever they land.
    for (Bytes& idiom : idioms)
        for (int k = rng.range(2, 6); k > 0; --k)
            emit(idiom);
    const Zipf idiom_zipf(idioms.size());
    Bytes& t = text;
    while (t.size() < size) {
        // Each function's start is recorded before its prologue, so calls drawn later can target
        // it.
        layout.functions.push_back(addr());
        // Prologue.
        const int saved = rng.range(0, 4);
        // push rbp, then mov rbp, rsp.
        put8(t, 0x55);
        put_text(t, "\x48\x89\xe5");
        // The first saved register is rbx (0x53). Later ones get the REX.B prefix 0x41 before the
        // push opcode, written low byte first by put16: s = 1 writes 0x41 0x54.
        for (int s = 0; s < saved; ++s)
            if (s == 0)
                put8(t, 0x53);
            else
                put16(t, 0x41 | (0x53 + s) << 8);  // push r12..r14
        // The frame size is written as the imm8 of sub rsp (48 83 EC), and the epilogue adds the
        // same byte back.
        const unsigned frame = static_cast<unsigned>(rng.range(1, 16) * 8);
        put_text(t, "\x48\x83\xec");
        put8(t, frame);
        // 70% of bodies have 5 to 40 items and the rest 40 to 200. Each item is a copy of a
        // Zipf-chosen idiom with probability 35%, else one freshly drawn instruction.
        const int body = rng.percent(70) ? rng.range(5, 40) : rng.range(40, 200);
        for (int i = 0; i < body; ++i) {
            if (rng.percent(35))
                append(t, idioms[idiom_zipf(rng)]);
            else
                emit(t);
        }
        // Epilogue.
        put_text(t, "\x48\x83\xc4");
        put8(t, frame);
        // Pops in the reverse order of the pushes, so rbx (s = 0) comes last, followed by pop rbp
        // and ret.
        for (int s = saved; s-- > 0;)
            if (s == 0)
                put8(t, 0x5B);
            else
                put16(t, 0x41 | (0x5B + s) << 8);
        put8(t, 0x5D);
        put8(t, 0xC3);
        // int3 bytes pad each function to a multiple of 16. Since the text starts at 0x401000,
        // every function address is 16-aligned.
        while (t.size() % 16 != 0)
            put8(t, 0xCC);
    }
    // The last function is cut mid-way to give exactly size bytes.
    t.resize(size);
    return t;
}

// An ELF-like program: header, program headers, .text, .rodata (strings,
// jump tables, constants), .data (pointers), symbols and their names,
// relocations, section headers.
Bytes make_elf(std::uint64_t seed, std::size_t size)
{
    Rng rng(seed);
    CodeLayout layout;
    // For size 300000, the text gets 165000 bytes rounded down to 16, which is 164992, and .rodata
    // gets 45000 rounded to 44992. .rodata then starts at the page after 0x401000 + 164992 =
    // 0x429480, at 0x42A000.
    const std::size_t text_size = size * 55 / 100 / 16 * 16;
    const std::size_t rodata_size = size * 15 / 100 / 16 * 16;
    layout.rodata_base = (layout.text_base + text_size + 0xFFF) / 0x1000 * 0x1000;
    layout.rodata_size = rodata_size;
    // Must follow the two assignments above, because lea targets are drawn from rodata_base and
    // rodata_size.
    Bytes text = make_x86_text(rng, text_size, layout);

    // .rodata: messages and format strings, jump tables, float constants.
    Bytes rodata;
    const std::vector<std::string> words = make_vocabulary(rng, 500);
    // Adds one of three equally likely pieces until the section is full: a string, a jump table,
    // or a few float constants.
    while (rodata.size() < rodata_size) {
        switch (rng.below(3)) {
        case 0: {
            std::string s;
            for (int w = rng.range(2, 9); w > 0; --w) {
                s += words[rng.below(500)];
                // Every separator ends in a space. The assignment below overwrites that last space
                // with '\n' or '\0' before the terminating zero is added.
                s += rng.percent(15) ? " %d " : rng.percent(10) ? " %s " : " ";
            }
            s.back() = rng.percent(30) ? '\n' : '\0';
            put_text(rodata, s);
            put8(rodata, 0);
            break;
        }
        case 1:  // a jump table of 32-bit offsets
            pad_to(rodata, 4);
            // Writes 4 to 40 entries, each a 32-bit value from -0x8000 to -0x100.
            for (int k = rng.range(4, 40); k > 0; --k)
                put32(rodata, static_cast<std::uint32_t>(-static_cast<std::int32_t>(rng.range(0x100, 0x8000))));
            break;
        default: {  // floats: small integers and simple fractions
            pad_to(rodata, 8);
            static const std::uint32_t constants[] = {0x3F800000, 0x40000000, 0x3F000000, 0x42C80000, 0x3E800000,
                                                      0x40400000, 0x447A0000, 0xBF800000, 0x3DCCCCCD, 0x40490FDB};
            for (int k = rng.range(1, 8); k > 0; --k)
                put32(rodata, constants[rng.below(std::size(constants))]);
            break;
        }
        }
    }
    // Truncates .rodata to the size the layout reserved, which is the range lea targets were drawn
    // from.
    rodata.resize(rodata_size);

    // .data: pointer tables (vtables, callbacks) and small initialised values.
    Bytes data;
    // 8% of size, rounded down to a multiple of 8.
    const std::size_t data_size = size * 8 / 100 / 8 * 8;
    while (data.size() < data_size) {
        if (rng.percent(60)) {
            // Pointer runs of 2 to 12 entries: 80% are function addresses and 20% are 8-aligned
            // .rodata addresses. layout.functions is not empty here, because make_x86_text records
            // a function before writing its first byte.
            for (int k = rng.range(2, 12); k > 0; --k)
                put64(data, rng.percent(80) ? layout.functions[rng.below(static_cast<std::uint32_t>(layout.functions.size()))]
                                            : layout.rodata_base + rng.below(static_cast<std::uint32_t>(rodata_size)) / 8 * 8);
        } else {
            for (int k = rng.range(1, 8); k > 0; --k)
                put32(data, rng.percent(50) ? rng.below(16) : rng.below(100000));
            pad_to(data, 8);
        }
    }
    data.resize(data_size);

    // Symbols: names from the source vocabulary, in C++'s mangled form.
    Bytes strtab(1, 0);
    // Both tables open with a zero entry: one zero byte in the string table and a 24-byte zero
    // first symbol, ELF's null symbol.
    Bytes symtab(24, 0);
    // Adds one symbol per function until the names pass 6% of size; a 300000-byte program stops
    // after about 18000 bytes of names.
    for (std::size_t f = 0; f < layout.functions.size() && strtab.size() < size * 6 / 100; ++f) {
        const std::string a = words[rng.below(100)], b = words[rng.below(500)];
        // Itanium C++ mangling of fwgui::a::b. Each name is prefixed by its length, E closes the
        // nesting, and the parameter types follow: v for none, i for int, or a const reference to
        // a widget type.
        const std::string name = "_ZN5fwgui" + std::to_string(a.size()) + a + std::to_string(b.size()) + b + "E" +
                                 (rng.percent(50) ? "v" : rng.percent(50) ? "i" : "RKNS_6widgetE");
        // One Elf64_Sym of 24 bytes: name offset, info byte, other byte, section index 1, value
        // and size. The size is the distance to the next function, or 16 for the last one.
        put32(symtab, static_cast<std::uint32_t>(strtab.size()));
        put8(symtab, 0x12);
        put8(symtab, 0);
        put16(symtab, 1);
        put64(symtab, layout.functions[f]);
        put64(symtab, f + 1 < layout.functions.size() ? layout.functions[f + 1] - layout.functions[f] : 16);
        put_text(strtab, name);
        put8(strtab, 0);
    }
    // Relocations: one per pointer of .data.
    Bytes rela;
    // Rounds up to a page past .rodata, in the same way rodata_base rounds up past the text.
    const std::uint64_t data_base = (layout.rodata_base + rodata_size + 0xFFF) / 0x1000 * 0x1000;
    // Elf64_Rela entries of 24 bytes (offset, info, addend), for .data addresses 8 bytes apart,
    // until the table would pass 4% of size. The info word holds an index below 2000 in its high
    // half and type 8 in its low half.
    for (std::size_t off = 0; rela.size() + 24 <= size * 4 / 100; off += 8) {
        put64(rela, data_base + off);
        put64(rela, (std::uint64_t{rng.below(2000)} << 32) | 8);
        put64(rela, layout.functions[rng.below(static_cast<std::uint32_t>(layout.functions.size()))]);
    }

    Bytes elf;
    // e_ident: the magic, 64-bit class, little-endian data and version 1, zero-padded to 16 bytes.
    put_text(elf, std::string_view("\x7f" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0", 16));
    // e_type, e_machine, e_version, then e_entry at the start of the text and e_phoff at 64.
    put16(elf, 2);
    put16(elf, 0x3E);
    put32(elf, 1);
    put64(elf, layout.text_base);
    put64(elf, 64);
    const std::size_t sections_at = 64 + 4 * 56;
    put64(elf, 0);  // section headers: filled in below
    put32(elf, 0);
    // e_ehsize 64, e_phentsize 56, e_phnum 4, e_shentsize 64, then e_shnum 7 (the null header plus
    // six parts) and e_shstrndx.
    put16(elf, 64);
    put16(elf, 56);
    put16(elf, 4);
    put16(elf, 64);
    put16(elf, 7);
    put16(elf, 6);
    // This order fixes the section numbers: the text is section 1 and strtab is section 5, which
    // the symbol table's link field names below.
    const Bytes* const parts[] = {&text, &rodata, &data, &symtab, &strtab, &rela};
    std::uint64_t offset = 0x1000;
    for (int p = 0; p < 4; ++p) {  // program headers for the first three parts and the whole file
        const Bytes& part = p < 3 ? *parts[p] : text;
        put32(elf, 1);
        // p_type 1 (PT_LOAD). p_flags is 5 (read and execute) for the text, 4 (read) for .rodata
        // and 6 (read and write) for the rest.
        put32(elf, p == 0 ? 5 : p == 1 ? 4 : 6);
        put64(elf, offset);
        put64(elf, layout.text_base + offset - 0x1000);
        put64(elf, layout.text_base + offset - 0x1000);
        put64(elf, part.size());
        put64(elf, part.size());
        put64(elf, 0x1000);
        // Each segment's offset and address advance by its size rounded up to a page.
        offset += (part.size() + 0xFFF) / 0x1000 * 0x1000;
    }
    (void)sections_at;
    // Zero-fills past the 64-byte header and the 4 x 56 bytes of program headers, so the first
    // part starts at 0x1000.
    elf.resize(0x1000, 0);
    std::vector<std::uint64_t> offsets;
    // Each part starts at a 16-aligned offset, recorded for its section header.
    for (const Bytes* part : parts) {
        pad_to(elf, 16);
        offsets.push_back(elf.size());
        append(elf, *part);
    }
    pad_to(elf, 8);
    const std::uint64_t shoff = elf.size();
    // The section table opens with the null section header: 64 zero bytes.
    elf.insert(elf.end(), 64, 0);
    static const std::uint32_t types[] = {1, 1, 1, 2, 3, 4};
    for (std::size_t s = 0; s < std::size(parts); ++s) {
        // sh_name offsets 1, 9, 17 and so on, 8 apart.
        put32(elf, static_cast<std::uint32_t>(1 + 8 * s));
        put32(elf, types[s]);
        // sh_flags: alloc (2) for the three loaded parts, plus executable (4) for the text and
        // writable (1) for .data.
        put64(elf, s < 3 ? 2 | (s == 0 ? 4 : s == 2 ? 1 : 0) : 0);
        put64(elf, s < 3 ? layout.text_base + offsets[s] - 0x1000 : 0);
        put64(elf, offsets[s]);
        put64(elf, parts[s]->size());
        // sh_link 5 ties the symbol table to the string table at section index 5.
        put32(elf, s == 3 ? 5 : 0);
        put32(elf, 0);
        put64(elf, s < 3 ? 16 : 8);
        // sh_entsize 24 is the entry size of both Elf64_Sym and Elf64_Rela.
        put64(elf, s == 3 ? 24 : s == 5 ? 24 : 0);
    }
    // Once the section table's offset is known, writes it little endian into e_shoff, bytes 40 to
    // 47 of the header.
    for (int k = 0; k < 8; ++k)
        elf[40 + k] = static_cast<std::uint8_t>(shoff >> (8 * k));
    return elf;
}

// Machine code of a handheld's two processors: 32-bit ARM functions and
// 16-bit Thumb functions, each followed by its literal pool of addresses in
// main memory and I/O registers. Registers and immediates are biased to
// small values, and a library of idioms recurs, as in compiled code.
Bytes make_arm(std::uint64_t seed, std::size_t size)
{
    Rng rng(seed);
    Bytes text;
    const Zipf reg_zipf(8);
    const Zipf small_zipf(256);
    // Ranks r0 to r7 by Zipf, so r0 is the most common.
    auto low_reg = [&] { return static_cast<std::uint32_t>(reg_zipf(rng)); };
    // A Zipf rank below 256 reduced modulo limit, so small values dominate.
    auto small = [&](std::uint32_t limit) { return static_cast<std::uint32_t>(small_zipf(rng)) % limit; };
    // Function start addresses, beginning at base 0x02000000. Branches with link pick entries near
    // the end of this list.
    std::vector<std::uint32_t> functions{0x02000000};
    const std::uint32_t base = 0x02000000;
    auto arm = [&](Bytes& t) {
        const std::uint32_t rd = low_reg(), rn = low_reg();
        // 85% of ARM instructions carry condition 0xE (always) in bits 28-31; the rest get a
        // condition from 0 to 13.
        const std::uint32_t cond = rng.percent(85) ? 0xE0000000u : (rng.below(14) << 28);
        switch (rng.below(11)) {
        case 0:  // mov rd, #imm
            // Data-processing forms put rd in bits 12-15, rn in bits 16-19 and an 8-bit immediate
            // in bits 0-7.
            put32(t, cond | 0x03A00000 | rd << 12 | small(256));
            break;
        case 1: {  // add/sub rd, rn, #imm
            const std::uint32_t op = rng.percent(60) ? 0x02800000u : 0x02400000u;
            put32(t, cond | op | rn << 16 | rd << 12 | small(64));
            break;
        }
        case 2:  // cmp rn, #imm
            put32(t, cond | 0x03500000 | rn << 16 | small(32));
            break;
        case 3:
        case 4: {  // ldr/str rd, [rn, #off]
            const std::uint32_t op = rng.percent(60) ? 0x05900000u : 0x05800000u;
            put32(t, cond | op | rn << 16 | rd << 12 | small(32) * 4);
            break;
        }
        case 5:  // ldr rd, [pc, #pool]
            // A load relative to the PC from the literal pool: 0xE59F0000 has rn = 15, and the
            // offset is up to 63 words.
            put32(t, 0xE59F0000 | rd << 12 | small(64) * 4);
            break;
        case 6: {  // bl
            const std::uint32_t here = base + static_cast<std::uint32_t>(text.size() + t.size());
            // Targets one of the last 256 functions, with Zipf weights favouring the most recent.
            const std::uint32_t target = functions[functions.size() - 1 - small(std::min<std::uint32_t>(
                                                                                static_cast<std::uint32_t>(functions.size()), 256))];
            // ARM's PC reads 8 bytes past the instruction, so the offset subtracts 8, counts words
            // and keeps 24 bits.
            put32(t, 0xEB000000 | ((target - here - 8) >> 2 & 0xFFFFFF));
            break;
        }
        case 7: {  // b<cond> nearby
            const std::uint32_t condition = rng.below(14) << 28;
            // Offsets of -20 to 30 words, masked to the 24-bit field.
            put32(t, condition | 0x0A000000 | (static_cast<std::uint32_t>(rng.range(-20, 30)) & 0xFFFFFF));
            break;
        }
        case 8: {  // mov rd, rm / data processing with register operands
            // Either a register move or one of 16 data-processing opcodes in bits 21-24. The
            // second register goes in bits 0-3.
            const std::uint32_t op = rng.percent(50) ? 0x01A00000u : rng.below(16) << 21;
            put32(t, cond | op | rn << 16 | rd << 12 | low_reg());
            break;
        }
        case 9:  // bx lr
            put32(t, 0xE12FFF1E);
            break;
        default: {  // ldrb/strh
            const std::uint32_t op = rng.percent(50) ? 0x05D00000u : 0x01C000B0u;
            put32(t, cond | op | rn << 16 | rd << 12 | small(16));
            break;
        }
        }
    };
    auto thumb = [&](Bytes& t) {
        const unsigned rd = low_reg(), rn = low_reg();
        switch (rng.below(10)) {
        case 0:
            // Thumb immediate forms put rd in bits 8-10 and an 8-bit immediate below it.
            put16(t, 0x2000 | rd << 8 | small(256));  // movs
            break;
        case 1:
            put16(t, 0x2800 | rd << 8 | small(32));  // cmp
            break;
        case 2:
        case 3: {  // ldr/str
            const unsigned op = rng.percent(60) ? 0x6800 : 0x6000;
            // ldr or str rd, [rn, #imm5 * 4], with imm5 in bits 6-10, rn in bits 3-5 and rd in
            // bits 0-2.
            put16(t, op | small(16) << 6 | rn << 3 | rd);
            break;
        }
        case 4:
            put16(t, 0x4800 | rd << 8 | small(64));  // ldr rd, [pc, #]
            break;
        case 5: {  // b<cond>
            const unsigned condition = rng.below(14) << 8;
            put16(t, 0xD000 | condition | (static_cast<unsigned>(rng.range(-20, 30)) & 0xFF));
            break;
        }
        case 6: {  // bl, two halves
            const std::uint32_t here = base + static_cast<std::uint32_t>(text.size() + t.size());
            const std::uint32_t target = functions[functions.size() - 1 - small(std::min<std::uint32_t>(
                                                                                static_cast<std::uint32_t>(functions.size()), 256))];
            // Thumb's PC reads 4 bytes ahead and the offset counts halfwords. The pair carries the
            // high 11 bits first, then the low 11.
            const std::uint32_t off = (target - here - 4) >> 1;
            put16(t, 0xF000 | (off >> 11 & 0x7FF));
            put16(t, 0xF800 | (off & 0x7FF));
            break;
        }
        case 7:
            // adds rd, rn, rn.
            put16(t, 0x1800 | rn << 6 | rn << 3 | rd);  // adds
            break;
        case 8:
            // 0x1C00 is adds rd, rn, #0, which copies rn into rd.
            put16(t, 0x1C00 | rn << 3 | rd);  // movs rd, rn
            break;
        default:
            put16(t, 0x3000 | rd << 8 | small(64));  // adds #imm
            break;
        }
    };
    // 64 idioms per instruction set, drawn before any function. ARM functions copy only ARM idioms
    // and Thumb functions only Thumb ones, so the two encodings never mix inside a function.
    std::vector<Bytes> arm_idioms(64), thumb_idioms(64);
    for (Bytes& idiom : arm_idioms)
        for (int k = rng.range(2, 6); k > 0; --k)
            arm(idiom);
    for (Bytes& idiom : thumb_idioms)
        for (int k = rng.range(2, 8); k > 0; --k)
            thumb(idiom);
    const Zipf idiom_zipf(64);
    Bytes& t = text;
    while (t.size() < size) {
        // A function's address is recorded before its push, so later branches can reach it.
        functions.push_back(base + static_cast<std::uint32_t>(t.size()));
        // 70% of bodies have 6 to 40 items and the rest 40 to 160. 60% of functions are ARM and
        // the rest Thumb.
        const int body = rng.percent(70) ? rng.range(6, 40) : rng.range(40, 160);
        const int pool = rng.range(0, 8);
        const bool is_arm = rng.percent(60);
        // 0xFF >> k & 0xF0 gives 0xF0, 0x70, 0x30, 0x10 or 0 for k = 0 to 4. With bit 4 forced,
        // ARM pushes r4-r7 down to r4 alone. Thumb lacks the forced bit, so for k = 4 it pushes
        // only lr.
        if (is_arm)
            put32(t, 0xE92D4000 | (0xFFu >> rng.below(5) & 0xF0) | 0x10);  // push {r4.., lr}
        else
            put16(t, 0xB500 | (0xFFu >> rng.below(5) & 0xF0));  // push {r4.., lr}
        for (int i = 0; i < body; ++i) {
            if (rng.percent(35))
                append(t, (is_arm ? arm_idioms : thumb_idioms)[idiom_zipf(rng)]);
            else if (is_arm)
                arm(t);
            else
                thumb(t);
        }
        if (is_arm) {
            put32(t, 0xE8BD8000 | 0x10);  // pop {r4, pc}
        } else {
            put16(t, 0xBD00 | 0x10);  // pop {r4, pc}
            // Pads a Thumb function to 4 bytes with zeros, so the pool that follows is
            // word-aligned.
            pad_to(t, 4);
        }
        // A pool of 0 to 8 words follows every function, ARM or Thumb.
        for (int p = 0; p < pool; ++p) {
            const unsigned kind = rng.below(4);
            std::uint32_t word;
            if (kind == 0) {
                // Four equally likely kinds: a word address in the 0x04000000 region, a function
                // address, a word address in the 0x027F0000 region, or a small constant.
                word = 0x04000000u + small(256) * 4;
            } else if (kind == 1) {
                word = functions[rng.below(static_cast<std::uint32_t>(functions.size()))];
                word |= rng.below(2);  // a Thumb function's address has bit 0 set
            } else {
                word = kind == 2 ? 0x027F0000u + rng.below(0x4000) * 4 : small(256);
            }
            put32(t, word);
        }
    }
    t.resize(size);
    return t;
}

// ---------------------------------------------------------------- pictures

struct Rgb {
    int r, g, b;
};

// Integer interpolation that truncates toward zero: mix({0,0,0}, {255,255,255}, 1, 3) gives 85 in
// each channel.
Rgb mix(Rgb a, Rgb b, int t, int scale)  // a at t = 0, b at t = scale
{
    return {a.r + (b.r - a.r) * t / scale, a.g + (b.g - a.g) * t / scale, a.b + (b.b - a.b) * t / scale};
}

int clamp255(int v) { return std::clamp(v, 0, 255); }

Rgb random_colour(Rng& rng) { return {rng.range(0, 255), rng.range(0, 255), rng.range(0, 255)}; }

// Value noise: random values on a lattice of `cell` pixels, interpolated.
class ValueNoise {
public:
    // The lattice has width / cell + 2 columns and height / cell + 2 rows, so the values to the
    // right of and below any pixel inside the picture exist. A 256-wide picture with cell 32 gets
    // 10 columns.
    ValueNoise(Rng& rng, int width, int height, int cell) : cell_(cell), cols_(width / cell + 2)
    {
        values_.resize(static_cast<std::size_t>(cols_ * (height / cell + 2)));
        for (auto& v : values_)
            v = rng.range(-128, 127);
    }
    // Bilinear interpolation between the four lattice values around the pixel. The weights sum to
    // cell squared, so the result stays within -128..127. With cell 4, fx = 2 and fy = 0, it is
    // the mean of the two upper values.
    int at(int x, int y) const  // -128..127
    {
        const int cx = x / cell_, cy = y / cell_, fx = x % cell_, fy = y % cell_;
        auto v = [&](int i, int j) { return values_[static_cast<std::size_t>((cy + j) * cols_ + cx + i)]; };
        const int top = v(0, 0) * (cell_ - fx) + v(1, 0) * fx;
        const int bottom = v(0, 1) * (cell_ - fx) + v(1, 1) * fx;
        return (top * (cell_ - fy) + bottom * fy) / (cell_ * cell_);
    }

private:
    int cell_;
    int cols_;
    std::vector<int> values_;
};

struct Canvas {
    int width, height;
    std::vector<Rgb> pixels;
    // Pixels are stored row-major, so at(x, y) is pixels[y * width + x].
    Canvas(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w * h)) {}
    Rgb& at(int x, int y) { return pixels[static_cast<std::size_t>(y * width + x)]; }
    // Clips the rectangle to the canvas, so a rectangle off an edge is drawn in part. A width or
    // height of 0 or less draws nothing.
    void fill(int x0, int y0, int w, int h, Rgb c)
    {
        for (int y = std::max(0, y0); y < std::min(height, y0 + h); ++y)
            for (int x = std::max(0, x0); x < std::min(width, x0 + w); ++x)
                at(x, y) = c;
    }
};

// A screen of a GUI or a game: a sky gradient, hills, windows with borders
// and title bars, circles, lines of text-like marks; `noise` adds grain.
Canvas draw_scene(Rng& rng, int width, int height, int noise)
{
    Canvas c(width, height);
    const Rgb top = random_colour(rng), bottom = random_colour(rng);
    // A vertical gradient running from top at row 0 toward bottom at the last row.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            c.at(x, y) = mix(top, bottom, y, height);
    // Hills: heights from value noise.
    for (int layer = rng.range(0, 2); layer > 0; --layer) {
        // A lattice 4 rows tall suffices because it is only read at row 1. ridge.at(x, 1) / 3
        // moves the hill line at most 42 pixels either side of base.
        const ValueNoise ridge(rng, width, 4, 32);
        const Rgb colour = random_colour(rng), shade = mix(colour, {0, 0, 0}, 1, 3);
        // base lies 40% to 80% of the way down the picture.
        const int base = height * rng.range(40, 80) / 100;
        // (x / 4 + y / 4) % 7 == 0 picks one diagonal band in seven, drawn in a shade one third of
        // the way to black.
        for (int x = 0; x < width; ++x)
            for (int y = std::max(0, base + ridge.at(x, 1) / 3); y < height; ++y)
                c.at(x, y) = ((x / 4 + y / 4) % 7 == 0) ? shade : colour;
    }
    // Windows and buttons.
    for (int w = rng.range(1, 6); w > 0; --w) {
        // Windows may start up to 16 pixels off the top or left edge. Their widths run from 24 to
        // width / 2 and their heights from 16 to height / 2, so width must be at least 48 and
        // height at least 32.
        const int x0 = rng.range(-16, width - 16), y0 = rng.range(-16, height - 16);
        const int ww = rng.range(24, width / 2), hh = rng.range(16, height / 2);
        // The face is two thirds of the way to light grey.
        const Rgb frame = random_colour(rng), face = mix(random_colour(rng), {240, 240, 240}, 2, 3);
        c.fill(x0, y0, ww, hh, frame);
        c.fill(x0 + 2, y0 + 2, ww - 4, hh - 4, face);
        // The title bar is 10 rows, halfway between the frame colour and white.
        c.fill(x0 + 2, y0 + 2, ww - 4, 10, mix(frame, {255, 255, 255}, 1, 2));
        const Rgb ink = mix(frame, {0, 0, 0}, 2, 3);
        // Rows of marks 10 pixels apart, with marks 6 pixels apart along each row. Each mark is a
        // 4 x 5 glyph whose 20 bits are drawn 4 per row.
        for (int line = y0 + 16; line + 7 < y0 + hh - 2; line += 10)
            for (int x = x0 + 5; x + 5 < x0 + ww - 4; x += 6) {
                // Drawn before the 15% skip, so a skipped mark still consumes its draw. Forcing
                // bit 0 means every drawn glyph has at least its top-left pixel.
                const unsigned glyph = rng.below(1u << 20) | 1;
                if (rng.percent(15))
                    continue;
                // Checks each pixel against the canvas, because windows can extend past any edge.
                for (int k = 0; k < 20; ++k)
                    if (glyph >> k & 1 && x + k % 4 < c.width && line + k / 4 < c.height && x >= 0 && line >= 0)
                        c.at(x + k % 4, line + k / 4) = ink;
            }
    }
    // Circles.
    for (int k = rng.range(0, 4); k > 0; --k) {
        // r is 4 to 40 and the centre may lie on an edge, so the canvas can cut a circle.
        const int cx = rng.range(0, width), cy = rng.range(0, height), r = rng.range(4, 40);
        const Rgb colour = random_colour(rng);
        // Shades toward white by t = r - dx - dy out of 3r. The centre is one third white, the
        // upper left is lighter, and the lower right keeps the colour where t reaches 0.
        for (int y = std::max(0, cy - r); y < std::min(height, cy + r); ++y)
            for (int x = std::max(0, cx - r); x < std::min(width, cx + r); ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r)
                    c.at(x, y) = mix(colour, {255, 255, 255}, std::max(0, r - (x - cx) - (y - cy)), 3 * r);
    }
    // Grain adds one draw in -noise..noise to all three channels, changing only brightness,
    // clamped to 0..255.
    if (noise > 0)
        for (Rgb& p : c.pixels) {
            const int n = rng.range(-noise, noise);
            p = {clamp255(p.r + n), clamp255(p.g + n), clamp255(p.b + n)};
        }
    return c;
}

// A photograph-like picture: several octaves of value noise in luminance
// and two colour channels, over a gradient, with sensor grain.
Canvas draw_photo(Rng& rng, int width, int height)
{
    Canvas c(width, height);
    std::vector<ValueNoise> octaves;
    // Six octaves, with cells 128, 64, 32, 16, 8 and 4.
    for (int cell = 128; cell >= 4; cell /= 2)
        octaves.emplace_back(rng, width, height, cell);
    // u and v tint red and blue separately from the luminance.
    const ValueNoise u(rng, width, height, 64), v(rng, width, height, 48);
    const Rgb top = random_colour(rng), bottom = random_colour(rng);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Each octave's weight is two thirds of the previous one: 64, 42, 28, 18, 12 and 8 out
            // of 64, so coarse shapes dominate.
            int luma = 0, weight = 64;
            for (const ValueNoise& o : octaves) {
                luma += o.at(x, y) * weight / 64;
                weight = weight * 2 / 3;
            }
            const Rgb base = mix(top, bottom, y, height);
            // A single grain value is added to all three channels, like sensor noise in
            // brightness.
            const int grain = rng.range(-3, 3);
            c.at(x, y) = {clamp255(base.r + luma / 2 + u.at(x, y) / 3 + grain),
                          clamp255(base.g + luma / 2 + grain), clamp255(base.b + luma / 2 + v.at(x, y) / 3 + grain)};
        }
    return c;
}

// Keeps the top 5 bits of each channel, red lowest: {255, 128, 0} gives 31 | 16 << 5 = 0x21F.
unsigned bgr555(Rgb c) { return static_cast<unsigned>(c.r >> 3 | (c.g >> 3) << 5 | (c.b >> 3) << 10); }

// Two bytes per pixel, little endian, rows top first, with no header.
Bytes as_bgr555(const Canvas& c)
{
    Bytes b;
    for (const Rgb& p : c.pixels)
        put16(b, bgr555(p));
    return b;
}

// The row stride is rounded up to 4 bytes: width 256 at 24 bits gives 768, and width 10 gives 30,
// rounded to 32.
Bytes bmp_header(int width, int height, int bits, std::uint32_t palette_bytes)
{
    const std::uint32_t row = static_cast<std::uint32_t>((width * bits / 8 + 3) / 4 * 4);
    // Pixels follow the 14-byte file header, the 40-byte info header and the palette.
    const std::uint32_t offset = 54 + palette_bytes;
    Bytes b;
    put_text(b, "BM");
    put32(b, offset + row * static_cast<std::uint32_t>(height));
    put32(b, 0);
    put32(b, offset);
    put32(b, 40);
    put32(b, static_cast<std::uint32_t>(width));
    // A positive height declares rows stored bottom first.
    put32(b, static_cast<std::uint32_t>(height));
    put16(b, 1);
    put16(b, static_cast<unsigned>(bits));
    put32(b, 0);
    put32(b, row * static_cast<std::uint32_t>(height));
    put32(b, 2835);
    put32(b, 2835);
    // The number of palette entries, 4 bytes each.
    put32(b, palette_bytes / 4);
    put32(b, 0);
    return b;
}

Bytes as_bmp24(const Canvas& c)
{
    Bytes b = bmp_header(c.width, c.height, 24, 0);
    // Rows are written bottom first, as the positive height declares, with each pixel as blue,
    // green, red.
    for (int y = c.height - 1; y >= 0; --y) {
        for (int x = 0; x < c.width; ++x) {
            const Rgb& p = c.pixels[static_cast<std::size_t>(y * c.width + x)];
            put8(b, static_cast<unsigned>(p.b));
            put8(b, static_cast<unsigned>(p.g));
            put8(b, static_cast<unsigned>(p.r));
        }
        pad_to(b, 4);
    }
    return b;
}

// 8 bits per pixel through a 3-3-2 palette with ordered dithering.
constexpr int kBayer4[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

unsigned dither_332(Rgb p, int x, int y)
{
    // The Bayer threshold d (0..15) adds d * 16 before dividing. Red 128 becomes 896 / 255 = 3 at
    // d = 0 and 1024 / 255 = 4 at d = 8, so mid levels alternate between neighbouring indexes.
    const int d = kBayer4[y & 3][x & 3];
    const int r = std::min(7, (p.r * 7 + d * 16) / 255), g = std::min(7, (p.g * 7 + d * 16) / 255),
              b = std::min(3, (p.b * 3 + d * 16) / 255);
    return static_cast<unsigned>(r << 5 | g << 2 | b);
}

Bytes as_bmp8(const Canvas& c)
{
    Bytes b = bmp_header(c.width, c.height, 8, 1024);
    // Entry i holds the colour that dither_332 encodes as i: blue from bits 0-1, green from bits
    // 2-4, red from bits 5-7. Each entry is written as blue, green, red, reserved, so index 0xFF
    // is white.
    for (unsigned i = 0; i < 256; ++i) {
        put8(b, (i & 3) * 255 / 3);
        put8(b, (i >> 2 & 7) * 255 / 7);
        put8(b, (i >> 5) * 255 / 7);
        put8(b, 0);
    }
    for (int y = c.height - 1; y >= 0; --y) {
        for (int x = 0; x < c.width; ++x)
            put8(b, dither_332(c.pixels[static_cast<std::size_t>(y * c.width + x)], x, y));
        pad_to(b, 4);
    }
    return b;
}

// ---------------------------------------------------------------- tiles

// An indexed-colour picture drawn as pixel art is: areas of a few colours
// with textures repeated across them, outlines, and highlights.
struct Indexed {
    int width, height;
    std::vector<std::uint8_t> pixels;
    std::uint8_t& at(int x, int y) { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

Indexed draw_pixel_art(Rng& rng, int width, int height, int colours)
{
    Indexed img{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width * height))};
    // Background: bands of a dithered gradient between neighbouring indexes.
    const int first = rng.range(1, colours / 2);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // For 16 colours and height 256, row 100 gives level 100 * 8 * 16 / 256 = 50. Adding d
            // and dividing by 16 gives 3 for d up to 13 and 4 for d of 14 or 15, so band edges are
            // dithered.
            const int level = y * (colours / 2) * 16 / height;
            img.at(x, y) = static_cast<std::uint8_t>(std::min(colours - 1, first + (level + kBayer4[y & 3][x & 3]) / 16));
        }
    // Textured areas: a small random pattern, repeated, with variants.
    for (int a = rng.range(3, 8); a > 0; --a) {
        // Pattern sides of 4, 8 or 16 pixels.
        const int pw = 1 << rng.range(2, 4), ph = 1 << rng.range(2, 4);
        std::vector<std::uint8_t> pattern(static_cast<std::size_t>(pw * ph));
        const int c0 = rng.range(0, colours - 1), spread = rng.range(1, 4);
        // Pattern entries lie between c0 and c0 + spread, clamped to the last colour.
        for (auto& p : pattern)
            p = static_cast<std::uint8_t>(std::min(colours - 1, c0 + rng.range(0, spread)));
        const int x0 = rng.range(0, width - 8), y0 = rng.range(0, height - 8);
        const int w = rng.range(16, width / 2), h = rng.range(16, height / 2);
        for (int y = y0; y < std::min(height, y0 + h); ++y)
            for (int x = x0; x < std::min(width, x0 + w); ++x) {
                std::uint8_t v = pattern[static_cast<std::size_t>((y % ph) * pw + x % pw)];
                // 3% of pixels step one index up, which breaks the exact repetition.
                if (rng.percent(3))
                    v = static_cast<std::uint8_t>(std::min(colours - 1, v + 1));
                img.at(x, y) = v;
            }
        // Outline.
        const auto ink = static_cast<std::uint8_t>(rng.range(0, colours - 1));
        for (int x = x0; x < std::min(width, x0 + w); ++x) {
            // The top and left outline always lies inside the picture; the bottom and right
            // outline only when the area ends inside it.
            img.at(x, y0) = ink;
            if (y0 + h - 1 < height)
                img.at(x, y0 + h - 1) = ink;
        }
        for (int y = y0; y < std::min(height, y0 + h); ++y) {
            img.at(x0, y) = ink;
            if (x0 + w - 1 < width)
                img.at(x0 + w - 1, y) = ink;
        }
    }
    // Sprites: blobs with a highlight.
    for (int s = rng.range(2, 10); s > 0; --s) {
        const int cx = rng.range(0, width - 1), cy = rng.range(0, height - 1), r = rng.range(3, 20);
        // The highlight uses c + 1, so colours must be at least 3 for c + 1 to stay a valid index.
        const int c = rng.range(1, colours - 2);
        for (int y = std::max(0, cy - r); y < std::min(height, cy + r); ++y)
            for (int x = std::max(0, cx - r); x < std::min(width, cx + r); ++x) {
                // Inside the blob: c + 1 near the centre on its left half as a highlight, 0 in the
                // outer band where d exceeds 3r²/4, and c elsewhere.
                const int d = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                if (d < r * r)
                    img.at(x, y) = static_cast<std::uint8_t>(d < r * r / 8 && x < cx ? c + 1 : d > r * r * 3 / 4 ? 0 : c);
            }
    }
    return img;
}

// Cuts a picture into 8x8 tiles, keeping each distinct tile once (as tile
// converters do); gives the tiles and the map.
struct TileSet {
    std::vector<std::array<std::uint8_t, 64>> tiles;
    std::vector<std::uint16_t> map;
};

// Takes whole 8x8 tiles only, so any last columns or rows short of 8 pixels are dropped. Each map
// entry holds the tile number's low 10 bits and the palette in bits 12-15.
TileSet cut_tiles(Indexed& img, unsigned palette)
{
    TileSet set;
    std::map<std::array<std::uint8_t, 64>, std::uint16_t> index;
    for (int ty = 0; ty + 8 <= img.height; ty += 8)
        for (int tx = 0; tx + 8 <= img.width; tx += 8) {
            std::array<std::uint8_t, 64> tile;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    tile[static_cast<std::size_t>(y * 8 + x)] = img.at(tx + x, ty + y);
            // emplace keeps the index of a tile's first occurrence, so repeats point at the stored
            // tile and only new tiles are appended.
            auto [it, added] = index.emplace(tile, static_cast<std::uint16_t>(set.tiles.size()));
            if (added)
                set.tiles.push_back(tile);
            set.map.push_back(static_cast<std::uint16_t>((it->second & 0x3FF) | palette << 12));
        }
    return set;
}

// Packs 4 bits per pixel with the left pixel in the low nibble: pixels 3 and 9 give 0x93.
void put_tiles4(Bytes& b, const TileSet& set)
{
    for (const auto& tile : set.tiles)
        for (std::size_t i = 0; i < 64; i += 2)
            put8(b, (tile[i] & 15) | (tile[i + 1] & 15) << 4);
}

// One byte per pixel, 64 bytes per tile.
void put_tiles8(Bytes& b, const TileSet& set)
{
    for (const auto& tile : set.tiles)
        b.insert(b.end(), tile.begin(), tile.end());
}

// Writes only the deduplicated tiles and drops the map, drawing pictures until size is reached and
// then cutting the last one. A 256 x 256 picture has 1024 tile positions, so at 4 bits it adds at
// most 32 KiB.
Bytes make_tiles(std::uint64_t seed, std::size_t size, int bits)
{
    Rng rng(seed);
    Bytes out;
    while (out.size() < size) {
        // 4-bit tiles use 16 colours; 8-bit tiles use 64 to 256.
        Indexed img = draw_pixel_art(rng, 256, 256, bits == 4 ? 16 : 64 + rng.range(0, 192));
        const TileSet set = cut_tiles(img, rng.below(16));
        if (bits == 4)
            put_tiles4(out, set);
        else
            put_tiles8(out, set);
    }
    out.resize(size);
    return out;
}

// Sprite sheets: 32x32 4bpp objects in animation frames, each frame the one
// before with a few parts moved, transparent (index 0) around the figure.
Bytes make_sprites(std::uint64_t seed, std::size_t size)
{
    Rng rng(seed);
    Bytes out;
    while (out.size() < size) {
        Indexed sprite{32, 32, std::vector<std::uint8_t>(32 * 32)};
        const int parts = rng.range(3, 7);
        struct Part {
            int x, y, w, h, c;
        };
        std::vector<Part> body;
        for (int p = 0; p < parts; ++p)
            body.push_back({rng.range(4, 20), rng.range(2, 22), rng.range(3, 10), rng.range(3, 10), rng.range(1, 15)});
        // Each sprite has 2 to 8 frames. A part keeps its place between frames but moves one step
        // in x and y with chance 40% per frame, clamped to 0..28.
        for (int frame = rng.range(2, 8); frame > 0; --frame) {
            // Each frame is redrawn from its parts onto a cleared sheet, where index 0 is
            // transparent.
            std::fill(sprite.pixels.begin(), sprite.pixels.end(), 0);
            // Parts drawn later cover earlier ones. A part's border is index 1 and its inside is
            // its own colour. Each frame is stored as 16 tiles of 32 bytes, 512 bytes in all.
            for (Part& p : body) {
                if (rng.percent(40)) {
                    p.x = std::clamp(p.x + rng.range(-1, 1), 0, 28);
                    p.y = std::clamp(p.y + rng.range(-1, 1), 0, 28);
                }
                for (int y = p.y; y < std::min(32, p.y + p.h); ++y)
                    for (int x = p.x; x < std::min(32, p.x + p.w); ++x)
                        sprite.at(x, y) = static_cast<std::uint8_t>(
                            (x == p.x || y == p.y || x == p.x + p.w - 1 || y == p.y + p.h - 1) ? 1 : p.c);
            }
            // Stored as a 4x4 block of tiles, in tile order.
            for (int ty = 0; ty < 32; ty += 8)
                for (int tx = 0; tx < 32; tx += 8)
                    for (int y = 0; y < 8; ++y)
                        for (int x = 0; x < 8; x += 2)
                            put8(out, sprite.at(tx + x, ty + y) | sprite.at(tx + x + 1, ty + y) << 4);
        }
    }
    out.resize(size);
    return out;
}

// Screen maps: 32x32 entries of 16 bits (tile, flips, palette) per screen,
// for tile sets of a few hundred tiles: areas repeat a few tiles, text
// boxes run through the font's tiles.
Bytes make_tile_maps(std::uint64_t seed, std::size_t size)
{
    Rng rng(seed);
    Bytes out;
    while (out.size() < size) {
        // One screen: 32 x 32 entries, 2048 bytes.
        std::vector<std::uint16_t> map(32 * 32);
        // The background repeats one tile below 512, with palette 0 and no flips.
        const unsigned base = rng.below(512);
        for (auto& e : map)
            e = static_cast<std::uint16_t>(base);
        for (int area = rng.range(2, 8); area > 0; --area) {
            const int x0 = rng.range(0, 31), y0 = rng.range(0, 31), w = rng.range(2, 20), h = rng.range(2, 12);
            const unsigned first = rng.below(900), pal = rng.below(16);
            // kind 0 tiles a 2x2 block and sets bit 10 on the right column. kind 1 numbers tiles
            // row by row across the area. kind 2 picks among four tiles at random.
            const int kind = rng.range(0, 2);
            for (int y = y0; y < std::min(32, y0 + h); ++y)
                for (int x = x0; x < std::min(32, x0 + w); ++x) {
                    unsigned tile = kind == 0 ? first + static_cast<unsigned>((y % 2) * 2 + x % 2)
                                  : kind == 1 ? first + static_cast<unsigned>((y - y0) * w + (x - x0))
                                              : first + rng.below(4);
                    unsigned flips = kind == 0 && x == x0 + w - 1 ? 0x400 : 0;
                    // The tile number is masked to 10 bits, with the flip bit and the palette in
                    // bits 12-15.
                    map[static_cast<std::size_t>(y * 32 + x)] = static_cast<std::uint16_t>((tile & 0x3FF) | flips | pal << 12);
                }
        }
        for (auto e : map)
            put16(out, e);
    }
    out.resize(size);
    return out;
}

// ---------------------------------------------------------------- palettes

// A 16-colour palette: transparent first entry, then two or three ramps
// from a dark to a light shade of a hue.
std::vector<unsigned> make_palette16(Rng& rng)
{
    // The first entry is the transparent slot, one of two fixed values.
    std::vector<unsigned> p{rng.percent(50) ? 0x0000u : 0x7C1Fu};
    while (p.size() < 16) {
        // Ramps of 4 to 8 colours, shortened to the slots left: with 15 entries already filled the
        // ramp has 1 colour. max(1, steps - 1) keeps the division defined in that case.
        const int steps = std::min<int>(16 - static_cast<int>(p.size()), rng.range(4, 8));
        const Rgb hue = random_colour(rng);
        // dark keeps a third of the hue and light lies two thirds of the way to white; the ramp
        // runs from one to the other.
        const Rgb dark = mix(hue, {0, 0, 0}, 2, 3), light = mix(hue, {255, 255, 255}, 2, 3);
        for (int s = 0; s < steps; ++s)
            p.push_back(bgr555(mix(dark, light, s, std::max(1, steps - 1))));
    }
    return p;
}

// Palette banks with their animation frames: fades to black or white, and
// colour cycles that rotate a ramp.
Bytes make_palettes(std::uint64_t seed, std::size_t size)
{
    Rng rng(seed);
    Bytes out;
    auto put_palette = [&](const std::vector<unsigned>& p) {
        for (unsigned c : p)
            put16(out, c);
    };
    // Moves each 5-bit channel k sixteenths of the way to 0 or 31: 20 at k = 8 becomes 10 toward
    // black and 25 toward white.
    auto scale = [](unsigned c, int k, bool to_white) {  // k of 16 toward black or white
        unsigned r = c & 31, g = c >> 5 & 31, b = c >> 10 & 31;
        auto f = [&](unsigned v) {
            const int t = to_white ? 31 : 0;
            return static_cast<unsigned>(static_cast<int>(v) + (t - static_cast<int>(v)) * k / 16);
        };
        return f(r) | f(g) << 5 | f(b) << 10;
    };
    while (out.size() < size) {
        std::vector<std::vector<unsigned>> bank;
        // A bank of 16 palettes of 16 colours, 512 bytes, written once before its animation
        // frames.
        for (int i = 0; i < 16; ++i)
            bank.push_back(make_palette16(rng));
        for (const auto& p : bank)
            put_palette(p);
        switch (rng.below(3)) {
        case 0: {  // a fade of the whole bank
            const bool to_white = rng.percent(30);
            // k rises from 1 in steps of 1 or 2, writing a full bank for each step. k = 16 reaches
            // pure black or white, but a step of 2 from 15 ends the fade at 15.
            for (int k = 1; k <= 16; k += rng.range(1, 2))
                for (const auto& p : bank) {
                    std::vector<unsigned> q;
                    for (unsigned c : p)
                        q.push_back(scale(c, k, to_white));
                    put_palette(q);
                }
            break;
        }
        case 1: {  // colour cycling of a ramp in a few palettes
            // 16 frames of the first 4 palettes.
            for (int f = 0; f < 16; ++f)
                for (int i = 0; i < 4; ++i) {
                    std::vector<unsigned> p = bank[static_cast<std::size_t>(i)];
                    // Rotates entries 1 to 8 left by f mod 8, leaving the transparent entry and
                    // entries 9 to 15 in place, so frames 8 to 15 repeat frames 0 to 7.
                    std::rotate(p.begin() + 1, p.begin() + 1 + f % 8, p.begin() + 9);
                    put_palette(p);
                }
            break;
        }
        default: {  // a 256-colour palette of gradients
            std::vector<unsigned> p;
            while (p.size() < 256) {
                const Rgb a = random_colour(rng), b = random_colour(rng);
                // Gradient runs of 8, 16 or 32 steps, with the last run cut at entry 256. s stays
                // below steps, so a run never reaches its end colour b.
                const int steps = 1 << rng.range(3, 5);
                for (int s = 0; s < steps && p.size() < 256; ++s)
                    p.push_back(bgr555(mix(a, b, s, steps)));
            }
            put_palette(p);
            break;
        }
        }
    }
    out.resize(size);
    return out;
}

// ---------------------------------------------------------------- fonts

// A glyph of `size` x `size` pixels at `levels` grey levels (2, 4 or 16),
// drawn from strokes: lines between points of a coarse grid, at twice the
// resolution and then averaged down, as a font renderer anti-aliases.
using Glyph = std::vector<std::uint8_t>;

// Plots steps + 1 points along the longer axis, each a thickness x thickness square, clipped at
// the right and bottom. A zero-length line plots one square.
void draw_line(std::vector<std::uint8_t>& hi, int n, int x0, int y0, int x1, int y1, int thickness)
{
    const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0), steps = std::max(dx, dy);
    for (int s = 0; s <= steps; ++s) {
        const int x = steps ? x0 + (x1 - x0) * s / steps : x0, y = steps ? y0 + (y1 - y0) * s / steps : y0;
        for (int t = 0; t < thickness; ++t)
            for (int u = 0; u < thickness; ++u)
                if (x + t < n && y + u < n)
                    hi[static_cast<std::size_t>((y + u) * n + x + t)] = 1;
    }
}

struct Stroke {
    // Stroke ends lie on a 0..8 grid, which render scales to the glyph.
    int x0, y0, x1, y1;  // on a 0..8 grid
};

// Strokes are drawn at twice the size, with the grid mapped onto 0..n-2 so that a thick stroke
// still fits. With size 12, n = 24 and grid point 8 lands on pixel 22.
Glyph render(const std::vector<Stroke>& strokes, int size, int levels, int thickness)
{
    const int n = 2 * size;
    std::vector<std::uint8_t> hi(static_cast<std::size_t>(n * n));
    for (const Stroke& s : strokes)
        draw_line(hi, n, s.x0 * (n - 2) / 8, s.y0 * (n - 2) / 8, s.x1 * (n - 2) / 8, s.y1 * (n - 2) / 8, thickness);
    Glyph g(static_cast<std::size_t>(size * size));
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const int sum = hi[static_cast<std::size_t>(2 * y * n + 2 * x)] + hi[static_cast<std::size_t>(2 * y * n + 2 * x + 1)] +
                            hi[static_cast<std::size_t>((2 * y + 1) * n + 2 * x)] +
                            hi[static_cast<std::size_t>((2 * y + 1) * n + 2 * x + 1)];
            // Each pixel sums its 4 high-resolution pixels. With 2 levels it is set at 2 or more.
            // Otherwise sum * (levels - 1) / 4 maps 0..4 to 0, 0, 1, 2, 3 for 4 levels and to 0,
            // 3, 7, 11, 15 for 16 levels.
            g[static_cast<std::size_t>(y * size + x)] = static_cast<std::uint8_t>(levels == 2 ? sum >= 2 : sum * (levels - 1) / 4);
        }
    return g;
}

// Four equally likely kinds: a horizontal bar across the box, a vertical bar down it, a free line,
// and a tick at most 2 grid units long.
std::vector<Stroke> random_strokes(Rng& rng, int count, int x_lo, int x_hi, int y_lo, int y_hi)
{
    std::vector<Stroke> s;
    for (int i = 0; i < count; ++i) {
        const int x = rng.range(x_lo, x_hi), y = rng.range(y_lo, y_hi);
        switch (rng.below(4)) {
        case 0:
            s.push_back({x_lo, y, x_hi, y});  // horizontal
            break;
        case 1:
            s.push_back({x, y_lo, x, y_hi});  // vertical
            break;
        case 2:
            s.push_back({x, y, rng.range(x_lo, x_hi), rng.range(y_lo, y_hi)});
            break;
        default:
            s.push_back({x, y, std::min(x_hi, x + 2), y});  // dot or short tick
            break;
        }
    }
    return s;
}

// Fonts as a handheld stores them: a header, the code points (u16, in
// order), the advance widths, then the glyphs' rows packed at 1, 2 or 4
// bits per pixel. Large fonts are CJK-like: most glyphs join two of a few
// hundred components, side by side or one above the other.
Bytes make_font(std::uint64_t seed, int glyphs, int size, int bits)
{
    Rng rng(seed);
    const int levels = 1 << bits;
    // 300 components drawn over the whole grid before any glyph. Large fonts build most glyphs
    // from pairs of them.
    std::vector<std::vector<Stroke>> components;
    for (int c = 0; c < 300; ++c)
        components.push_back(random_strokes(rng, rng.range(2, 5), 0, 8, 0, 8));
    Bytes out;
    put_text(out, "FNT1");
    // The header is "FNT1", the glyph count as u16, then the size and the bits per pixel as single
    // bytes.
    put16(out, static_cast<unsigned>(glyphs));
    put8(out, static_cast<unsigned>(size));
    put8(out, static_cast<unsigned>(bits));
    std::vector<unsigned> code_points;
    // Code points start at 0x20 and grow by 1 90% of the time, otherwise by 2 to 200. put16 writes
    // the low 16 bits of each.
    unsigned cp = 0x20;
    for (int g = 0; g < glyphs; ++g) {
        code_points.push_back(cp);
        cp += rng.percent(90) ? 1 : rng.range(2, 200);
    }
    for (unsigned c : code_points)
        put16(out, c);
    // Fonts with more than 1000 glyphs are fixed-width at size; others draw each width from size /
    // 3 to size.
    for (int g = 0; g < glyphs; ++g)
        put8(out, static_cast<unsigned>(glyphs > 1000 ? size : rng.range(size / 3, size)));
    pad_to(out, 4);
    // Sizes 12, 16 and 24 give thicknesses 1, 2 and 3 at double resolution.
    const int thickness = std::max(1, size / 8);
    for (int g = 0; g < glyphs; ++g) {
        std::vector<Stroke> strokes;
        // In large fonts, 85% of glyphs join two components. Side by side (60% of them), the first
        // is squeezed into x 0..3 and the second into 3..8; otherwise the same is done along y.
        // The remaining glyphs get 2 to 4 strokes inside 1..6 by 1..7.
        if (glyphs > 1000 && rng.percent(85)) {  // two components
            const auto& a = components[rng.below(300)];
            const auto& b = components[rng.below(300)];
            const bool side = rng.percent(60);
            for (Stroke s : a)
                strokes.push_back(side ? Stroke{s.x0 * 3 / 8, s.y0, s.x1 * 3 / 8, s.y1} : Stroke{s.x0, s.y0 * 3 / 8, s.x1, s.y1 * 3 / 8});
            for (Stroke s : b)
                strokes.push_back(side ? Stroke{3 + s.x0 * 5 / 8, s.y0, 3 + s.x1 * 5 / 8, s.y1}
                                       : Stroke{s.x0, 3 + s.y0 * 5 / 8, s.x1, 3 + s.y1 * 5 / 8});
        } else {
            strokes = random_strokes(rng, rng.range(2, 4), 1, 6, 1, 7);
        }
        const Glyph glyph = render(strokes, size, levels, thickness);
        // Packs pixels low bits first with no row padding, and flushes a glyph's last partial
        // byte. A 12-pixel glyph at 2 bits takes 144 x 2 / 8 = 36 bytes; a 16-pixel glyph at 1 bit
        // takes 32.
        unsigned acc = 0, filled = 0;
        for (std::uint8_t px : glyph) {
            acc |= static_cast<unsigned>(px) << filled;  // first pixel in the low bits, as the hardware wants
            filled += static_cast<unsigned>(bits);
            if (filled == 8) {
                put8(out, acc);
                acc = filled = 0;
            }
        }
        if (filled)
            put8(out, acc);
    }
    return out;
}

// ---------------------------------------------------------------- sound

// Sound effects: square, saw and triangle oscillators with pitch slides
// under decaying envelopes, and noise bursts, as signed 8-bit samples.
Bytes make_pcm(Rng& rng, std::size_t size)
{
    Bytes out;
    // A 16-bit Galois shift register for noise. It is kept across effects, so each noise burst
    // continues the previous sequence.
    std::uint32_t lfsr = 0xACE1u;
    while (out.size() < size) {
        const int length = rng.range(800, 8000);
        const unsigned wave = rng.below(4);
        // phase is a 32-bit accumulator whose top byte gives the waveform position. step is
        // (100..2099) << 12, so one period lasts 2^32 / step samples: about 10486 at the lowest
        // step and about 500 at the highest.
        std::uint32_t phase = 0, step = (rng.below(2000) + 100) << 12;
        const int slide = rng.range(-400, 400);
        const int volume = rng.range(40, 120);
        for (int i = 0; i < length && out.size() < size; ++i) {
            phase += step;
            // The slide changes the step every sample, with a floor of 1 << 12.
            step = static_cast<std::uint32_t>(std::max<int>(1 << 12, static_cast<int>(step) + slide));
            const int p = static_cast<int>(phase >> 24);  // 0..255
            int s;
            switch (wave) {
            case 0:
                s = p < 128 ? 127 : -128;
                break;
            case 1:
                s = p - 128;
                break;
            case 2:
                // Triangle wave: it rises from -128 at p = 0 to 126, then falls from 127 at p =
                // 128 to -127 at p = 255.
                s = p < 128 ? 2 * p - 128 : 383 - 2 * p;
                break;
            default:
                // Shifts right, and xors in the taps 0xB400 when the bit shifted out was 1.
                lfsr = (lfsr >> 1) ^ (-(lfsr & 1u) & 0xB400u);
                s = static_cast<int>(lfsr & 0xFF) - 128;
                break;
            }
            // A linear decay from volume at the first sample toward 0 at the last.
            const int envelope = volume * (length - i) / length;
            // s * envelope / 128 stays within -120..119, since volume is at most 120. It is stored
            // as a two's-complement byte.
            put8(out, static_cast<unsigned>(s * envelope / 128) & 0xFF);
        }
        // 0 to 400 zero samples between effects.
        for (int silence = rng.range(0, 400); silence > 0 && out.size() < size; --silence)
            put8(out, 0);
    }
    // Both loops check the size, so the output is exactly size bytes without a resize.
    return out;
}

// ---------------------------------------------------------------- GUI data

// GUI data laid out as tests/data's files are: u32 section count, (u32
// offset, u32 size) per section, then the sections aligned to 4: 4bpp and
// 8bpp tiles (about 80% of the file), palettes, a map, a font, a sound.
Bytes make_gui(std::uint64_t seed, std::size_t size)
{
    Rng rng(seed);
    // 55% and 25% of size go to 4-bit and 8-bit tiles.
    const std::size_t tiles4 = size * 55 / 100, tiles8 = size * 25 / 100;
    std::vector<Bytes> sections;
    // Each section gets its own seed, derived as seed * 31 + k, so sections do not share draws.
    sections.push_back(make_tiles(seed * 31 + 1, tiles4, 4));
    sections.push_back(make_tiles(seed * 31 + 2, tiles8, 8));
    // At least 512 bytes of palettes, rounded down to an even size.
    sections.push_back(make_palettes(seed * 31 + 3, std::max<std::size_t>(512, size * 3 / 100 / 2 * 2)));
    sections.push_back(make_tile_maps(seed * 31 + 4, std::max<std::size_t>(2048, size * 5 / 100 / 2 * 2)));
    // For size 60000: 60000 * 6 / 100 / 36 = 100 glyphs, each 36 bytes at 12 pixels and 2 bits, so
    // the font takes about 6% of the file.
    sections.push_back(make_font(seed * 31 + 5, static_cast<int>(std::max<std::size_t>(96, size * 6 / 100 / 36)), 12, 2));
    Bytes pcm;
    // The sound section opens with two u32 fields: 16384 and the sample count.
    put32(pcm, 16384);
    const Bytes samples = make_pcm(rng, size * 5 / 100);
    put32(pcm, static_cast<std::uint32_t>(samples.size()));
    append(pcm, samples);
    sections.push_back(pcm);
    Bytes out;
    put32(out, static_cast<std::uint32_t>(sections.size()));
    // Section data starts after the count and the 8-byte entries, at 4 + 8 x 6 = 52. Each offset
    // is rounded up to 4 exactly as the loop below pads, so the table matches the layout.
    std::size_t offset = 4 + 8 * sections.size();
    for (const Bytes& s : sections) {
        offset = (offset + 3) / 4 * 4;
        put32(out, static_cast<std::uint32_t>(offset));
        put32(out, static_cast<std::uint32_t>(s.size()));
        offset += s.size();
    }
    for (const Bytes& s : sections) {
        // Same rounding as the offsets in the table above.
        pad_to(out, 4);
        append(out, s);
    }
    // The result is near size but not exact: sections have minimum sizes, and the header and
    // padding add bytes.
    return out;
}

// ---------------------------------------------------------------- mixed

// A tar-like archive of files of every kind, each behind a 512-byte header
// and padded to 512 bytes.
Bytes make_archive(std::uint64_t seed, std::size_t size)
{
    Rng rng(seed);
    Bytes out;
    int n = 0;
    while (out.size() < size) {
        Bytes file;
        std::string name;
        // Each file's seed comes from the archive's seed and the file's index.
        const std::uint64_t s = seed * 1000 + static_cast<std::uint64_t>(n);
        // Nine equally likely kinds of file.
        switch (rng.below(9)) {
        case 0:
            file = make_prose(s, rng.range(2000, 40000));
            name = "doc/readme_" + std::to_string(n) + ".txt";
            break;
        case 1:
            file = make_source(s, rng.range(2000, 30000));
            name = "src/module_" + std::to_string(n) + ".c";
            break;
        case 2:
            file = make_arm(s, static_cast<std::size_t>(rng.range(4000, 60000)));
            name = "bin/overlay_" + std::to_string(n) + ".bin";
            break;
        case 3: {
            // The picture has its own generator, so its many draws do not shift the archive's
            // later choices. The height still comes from the archive's generator.
            Rng r2(s);
            const int height = rng.range(32, 96);
            file = as_bgr555(draw_scene(r2, 128, height, rng.percent(50) ? 0 : 6));
            name = "gfx/screen_" + std::to_string(n) + ".555";
            break;
        }
        case 4:
            file = make_tiles(s, rng.range(4000, 40000), 4);
            name = "gfx/tiles_" + std::to_string(n) + ".4bpp";
            break;
        case 5:
            file = make_palettes(s, rng.range(1000, 8000));
            name = "gfx/pal_" + std::to_string(n) + ".pal";
            break;
        case 6:
            file = make_font(s, rng.range(100, 600), 12, 2);
            name = "font/font_" + std::to_string(n) + ".fnt";
            break;
        case 7: {
            Rng r2(s);
            file = make_pcm(r2, static_cast<std::size_t>(rng.range(4000, 30000)));
            name = "snd/effect_" + std::to_string(n) + ".pcm";
            break;
        }
        default:
            file = make_log(s, rng.range(2000, 40000));
            name = "log/run_" + std::to_string(n) + ".log";
            break;
        }
        ++n;
        // The name goes first, at offset 0.
        Bytes header(512, 0);
        std::copy(name.begin(), name.end(), header.begin());
        // Formats octal digits left-padded with '0' to `digits`. 0 gives an all-zero field, and
        // longer values are kept whole.
        auto octal = [](std::uint64_t v, std::size_t digits) {
            std::string text;
            for (; v; v /= 8)
                text.insert(text.begin(), static_cast<char>('0' + v % 8));
            return pad_left(text, digits);
        };
        auto field = [&](std::size_t at, const std::string& text) { std::copy(text.begin(), text.end(), header.begin() + static_cast<std::ptrdiff_t>(at)); };
        // Mode, uid, gid, size and modification time go in the ustar header's octal fields at
        // their standard offsets.
        field(100, octal(0644, 7));
        field(108, octal(1000, 7));
        field(116, octal(1000, 7));
        field(124, octal(file.size(), 11));
        field(136, octal(1'450'000'000u + rng.below(100'000'000), 11));
        // As ustar specifies, the checksum field counts as eight spaces while the sum is taken.
        field(148, "        ");
        // Type flag '0', a regular file.
        header[156] = '0';
        field(257, std::string("ustar\0" "00", 8));
        field(265, "user");
        field(297, "user");
        // The sum of all 512 header bytes, taken with the checksum field blank.
        unsigned sum = 0;
        for (std::uint8_t byte : header)
            sum += byte;
        // Written as six octal digits, a NUL and a space.
        field(148, octal(sum, 6) + std::string("\0 ", 2));
        append(out, header);
        append(out, file);
        // Pads the file's data to 512 bytes, so the next header starts on a block boundary.
        pad_to(out, 512);
    }
    // The last file is cut so that the archive is exactly size bytes.
    out.resize(size);
    return out;
}

}  // namespace

// Every generator gets a fixed seed (1 to 9 and 14 to 28 here, 10 to 13 for the pictures), so
// every run builds the same bytes.
std::vector<DataFile> make_data_set()
{
    std::vector<DataFile> set;
    // The kind groups files for the benchmark's per-kind means.
    auto add = [&](const char* kind, std::string name, Bytes bytes) {
        set.push_back({kind, std::move(name), std::move(bytes)});
    };
    add("text", "prose-200K", make_prose(1, 200000));
    add("text", "prose-600K", make_prose(2, 600000));
    add("text", "log-1M", make_log(3, 1000000));
    add("text", "source-400K", make_source(4, 400000));
    add("text", "layout-xml-300K", make_markup(5, 300000));

    add("code", "elf-x86-300K", make_elf(6, 300000));
    add("code", "elf-x86-600K", make_elf(7, 600000));
    add("code", "arm-thumb-150K", make_arm(8, 150000));
    add("code", "arm-thumb-400K", make_arm(9, 400000));

    {
        // Each picture block has its own generator in its own scope.
        Rng rng(10);
        Bytes screens;
        // 20 screens of 256 x 192 pixels at 2 bytes each, 1966080 bytes in all.
        for (int s = 0; s < 20; ++s)
            append(screens, as_bgr555(draw_scene(rng, 256, 192, 0)));
        add("bitmap", "screens-bgr555-1.9M", screens);
    }
    {
        Rng rng(11);
        add("bitmap", "scene-bmp24-grain-192K", as_bmp24(draw_scene(rng, 256, 256, 4)));
    }
    {
        Rng rng(12);
        add("bitmap", "photo-bmp24-150K", as_bmp24(draw_photo(rng, 256, 192)));
    }
    {
        Rng rng(13);
        add("bitmap", "scene-bmp8-dithered-256K", as_bmp8(draw_scene(rng, 512, 512, 0)));
    }

    add("tiles", "4bpp-256K", make_tiles(14, 256 * 1024, 4));
    add("tiles", "8bpp-512K", make_tiles(15, 512 * 1024, 8));
    add("tiles", "sprites-4bpp-128K", make_sprites(16, 128 * 1024));
    add("tiles", "maps-64K", make_tile_maps(17, 64 * 1024));

    add("palette", "banks-64K", make_palettes(18, 64 * 1024));
    add("palette", "banks-256K", make_palettes(19, 256 * 1024));

    // 7000 glyphs of 16 x 16 pixels at 1 bit, 32 bytes each, give 224000 bytes of glyphs after the
    // code points and widths.
    add("font", "cjk-1bpp-16px", make_font(20, 7000, 16, 1));
    add("font", "latin-2bpp-12px", make_font(21, 1500, 12, 2));
    // 600 glyphs of 24 x 24 pixels at 4 bits, 288 bytes each, give 172800 bytes of glyphs.
    add("font", "smooth-4bpp-24px", make_font(22, 600, 24, 4));

    add("mixed", "archive-600K", make_archive(23, 600000));
    add("mixed", "archive-300K", make_archive(24, 300000));

    // The GUI files only approximate their names' sizes, because make_gui's sections add headers
    // and minimum sizes.
    add("gui", "60K", make_gui(25, 60000));
    add("gui", "180K", make_gui(26, 180000));
    add("gui", "400K", make_gui(27, 400000));
    add("gui", "800K", make_gui(28, 800000));
    return set;
}

}  // namespace fwgui::bench
