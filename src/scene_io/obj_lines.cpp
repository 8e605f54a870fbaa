/*
 * Splits OBJ and MTL text into numbered lines and words, and refuses the first statement whose
 * words do not fit the form expected of it. Both entry points run the same loop: a line is cut
 * into words, and a function for the format returns its problem as text, empty when the line
 * passes. The entry points then add the file name and line number through model_error. Lines must
 * be taken in file order, since face indices are checked against running totals of what came
 * before. The MTL pass also records which statements follow each newmtl. Statements without a rule
 * here pass unchecked.
 */
#include "scene_io/obj_lines.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "corvane/message_text.hpp"
#include "scene_io/model_file.hpp"
#include "scene_io/model_mesh.hpp"

namespace corvane {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Calls `line(number, text)` for each line, ended as tinyobjloader ends
// them: by "\n", "\r\n" or a lone "\r".
template <class Line>
void for_each_line(std::string_view text, Line&& line) {
    // Counts blank and comment lines too, so that the number in a message matches what a text
    // editor shows.
    std::size_t number = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find_first_of("\r\n", at);
        const std::size_t stop = end == std::string_view::npos ? text.size() : end;
        line(++number, text.substr(at, stop - at));
        at = stop + 1;
        // Steps over the second half of "\r\n", which would otherwise count as an extra empty
        // line. In "a\r\n\nb" the lines are "a", "" and "b", numbered 1 to 3. The length test
        // comes first because stop equals text.size() on a last line without an ending.
        if (stop + 1 < text.size() && text[stop] == '\r' && text[stop + 1] == '\n') ++at;
    }
}

// The words of a line, split at spaces and tabs, up to a word that starts
// a comment.
void split_words(std::string_view line, std::vector<std::string_view>& words) {
    // The caller passes the same vector for each line, which saves an allocation. The words are
    // views into the text, so they hold only as long as it does.
    words.clear();
    for (std::size_t at = 0; at < line.size();) {
        while (at < line.size() && is_space(line[at])) ++at;
        // A '#' counts only where a word would start: "a#b" stays one word, while "a #b" gives
        // just "a".
        if (at == line.size() || line[at] == '#') break;
        std::size_t end = at;
        while (end < line.size() && !is_space(line[end])) ++end;
        words.push_back(line.substr(at, end - at));
        at = end;
    }
}

// Whole words of the number grammar tinyobjloader reads:
// [sign] (digits [. digits] | . digits) [(e|E) [sign] digits].
bool is_number_text(std::string_view w) {
    std::size_t i = 0;
    // Moves i past a run of digits and returns its length, which may be 0.
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < w.size() && is_digit(w[i])) ++i;
        return i - from;
    };
    if (i < w.size() && (w[i] == '+' || w[i] == '-')) ++i;
    // Digits on both sides of the point are summed, so "5." and ".5" pass, while ".", "+" and
    // "nan" have none and fail.
    std::size_t mantissa = digits();
    if (i < w.size() && w[i] == '.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0) return false;
    if (i < w.size() && (w[i] == 'e' || w[i] == 'E')) {
        ++i;
        if (i < w.size() && (w[i] == '+' || w[i] == '-')) ++i;
        if (digits() == 0) return false;
    }
    // Whatever is left over makes the word no number, as the "x" in "1.5x".
    return i == w.size();
}

// Problems of one line, as "STATEMENT: problem"; empty when it reads as written.
class LineCheck {
public:
    // Keeps a reference, so the vector must outlive the check and stay unchanged. It must also
    // hold at least the statement word, which statement() and the count in numbers() rely on; the
    // entry points skip lines without words.
    explicit LineCheck(const std::vector<std::string_view>& words) : words_(words) {}

    // Words 1 to the end are `count` numbers, each a finite float as read.
    std::string numbers(std::size_t at_least, std::size_t at_most, const char* what) const {
        const std::size_t given = words_.size() - 1;
        if (given < at_least || given > at_most) {
            const std::string wanted = at_least == at_most ? std::to_string(at_least) : std::to_string(at_least) + " to " + std::to_string(at_most);
            return statement() + "needs " + wanted + (at_most == 1 ? " number" : " numbers") + what + ", not " +
                   std::to_string(given);
        }
        for (std::size_t i = 1; i < words_.size(); ++i) {
            const std::string problem = number(words_[i]);
            if (!problem.empty()) return problem;
        }
        return {};
    }

    std::string number(std::string_view w) const {
        if (!is_number_text(w)) return statement() + quote(w) + " is not a number";
        const std::optional<double> value = tinyobj_number(w);
        // The value is tested as a float because 1e39 is finite as a double but infinite once
        // narrowed.
        if (!value || !std::isfinite(static_cast<float>(*value))) {
            return statement() + "the number " + quote(w) + " is beyond the range of a float";
        }
        return {};
    }

    std::string statement() const { return std::string(words_[0]) + ": "; }

private:
    const std::vector<std::string_view>& words_;
};

// An index as atoi would read it whole: a sign, then digits.
bool is_index_text(std::string_view w) {
    const std::size_t first = !w.empty() && (w[0] == '-' || w[0] == '+') ? 1 : 0;
    // Refuses both an empty word and a sign alone.
    if (first == w.size()) return false;
    for (std::size_t i = first; i < w.size(); ++i) {
        if (!is_digit(w[i])) return false;
    }
    return true;
}

// 1 to `count`, or -1 to -count (back from the last given so far).
bool index_in_range(std::string_view w, std::int64_t count) {
    // Expects a word that passed is_index_text, so w[0] exists and the rest are digits. The sign
    // is skipped because both directions allow the same magnitudes: with a count of 8, "-8" and
    // "8" pass, "0" and "9" do not.
    std::int64_t value = 0;
    for (std::size_t i = w[0] == '-' || w[0] == '+' ? 1 : 0; i < w.size(); ++i) {
        value = value * 10 + (w[i] - '0');
        // Stopping here keeps value from overflowing however long the word is. With a count of 8,
        // "4294967299" ends at its second digit, where value is 42.
        if (value > count) return false;
    }
    return value >= 1;
}

// Running totals up to the current line, which face indices are measured against. One instance
// must serve the whole file.
struct ObjCounts {
    std::int64_t positions = 0;
    std::int64_t uvs = 0;
    std::int64_t normals = 0;
};

// A corner: v, v/vt, v/vt/vn or v//vn, each index within what is given so far.
std::string corner_problem(std::string_view w, const ObjCounts& counts) {
    std::string_view parts[3];
    std::size_t n = 0;
    for (std::size_t at = 0;; ++n) {
        const std::size_t slash = w.find('/', at);
        // Tested before the store below, as a fourth part would be written past the end of parts.
        if (n == 3) return "f: " + quote(w) + " is not a corner (v, v/vt, v/vt/vn or v//vn)";
        parts[n] = w.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
        if (slash == std::string_view::npos) break;
        at = slash + 1;
    }
    // The loop leaves n at the index of the last part; from here it is the number of parts. "1//3"
    // gives "1", "" and "3", so n is 3.
    ++n;
    // The last part may not be empty, which refuses "1/" and "1//". An empty middle part is
    // allowed for v//vn.
    bool shape_ok = is_index_text(parts[0]) && (n != 2 || !parts[1].empty()) && (n != 3 || !parts[2].empty());
    for (std::size_t k = 1; k < n; ++k) shape_ok = shape_ok && (parts[k].empty() || is_index_text(parts[k]));
    if (!shape_ok) return "f: " + quote(w) + " is not a corner (v, v/vt, v/vt/vn or v//vn)";
    const struct {
        std::string_view index;
        std::int64_t count;
        const char* one;
        const char* many;
    } indices[] = {{parts[0], counts.positions, "vertex", "vertices"},
                   {parts[1], counts.uvs, "texture coordinate", "texture coordinates"},
                   {parts[2], counts.normals, "normal", "normals"}};
    // An empty index is the one left out of v//vn and has nothing to check. The shape test above
    // has to come first, since index_in_range takes for granted that it gets digits.
    for (std::size_t k = 0; k < n; ++k) {
        const auto& i = indices[k];
        if (i.index.empty() || index_in_range(i.index, i.count)) continue;
        const std::string given = i.count == 0   ? std::string("no ") + i.many + " are"
                                  : i.count == 1 ? std::string("1 ") + i.one + " is"
                                                 : std::to_string(i.count) + " " + i.many + " are";
        return "f: " + quote(w) + ": " + given + " given before it (indices count from 1, or back from -1)";
    }
    return {};
}

// Returns the line's problem, or an empty string, and counts the line if it gives a position,
// texture coordinate or normal.
std::string obj_line_problem(const std::vector<std::string_view>& words, ObjCounts& counts) {
    const std::string_view s = words[0];
    const LineCheck check(words);
    if (s == "v") {
        ++counts.positions;
        return check.numbers(3, 7, " (x y z, then optional w or r g b)");
    }
    if (s == "vt") {
        ++counts.uvs;
        return check.numbers(1, 3, " (u, then optional v and w)");
    }
    if (s == "vn") {
        ++counts.normals;
        return check.numbers(3, 3, " (x y z)");
    }
    if (s == "f") {
        // The word count includes "f" itself, so 3 corners make 4 words.
        if (words.size() < 4) return "f: needs at least 3 corners, not " + std::to_string(words.size() - 1);
        // Polygons are split by ear clipping, in time that grows with the
        // square of their corners (and more on crafted faces).
        if (words.size() - 1 > kMaxFaceCorners) {
            return "f: a face of " + std::to_string(words.size() - 1) + " corners; at most " +
                   std::to_string(kMaxFaceCorners) + " are split into triangles";
        }
        for (std::size_t i = 1; i < words.size(); ++i) {
            const std::string problem = corner_problem(words[i], counts);
            if (!problem.empty()) return problem;
        }
        return {};
    }
    // Names are one word each: tinyobjloader reads "usemtl red brick" as
    // "red".
    if (s == "usemtl" && words.size() != 2) return "usemtl: needs one material name without spaces";
    // Several words are accepted here, unlike for usemtl.
    if (s == "mtllib" && words.size() < 2) return "mtllib: needs a file name";
    return {};
}

bool is_on_off(std::string_view w) { return w == "on" || w == "off"; }

// The maps a material draws, whose lines must read as written.
bool is_drawn_map(std::string_view s) {
    for (const char* map : {"map_Kd", "map_Ke", "map_Pr", "map_Pm", "map_d", "norm", "map_Bump", "map_bump", "bump"}) {
        if (s == map) return true;
    }
    return false;
}

// A map's options, then its file name: tinyobjloader takes as many words
// as an option has arguments whatever they are, so "-o 1 wood.png" would
// eat the file's name.
std::string map_problem(const std::vector<std::string_view>& words) {
    const LineCheck check(words);
    std::size_t i = 1;
    for (; i < words.size(); ++i) {
        const std::string_view option = words[i];
        std::size_t numbers = 0;
        bool switch_option = false;
        bool word_option = false;
        // Sorts the option by what it takes: on or off, a fixed number of numbers, or one free
        // word. The first word that is no known option ends the loop and is taken as the start of
        // the file name.
        if (option == "-blendu" || option == "-blendv" || option == "-clamp") switch_option = true;
        else if (option == "-boost" || option == "-bm" || option == "-texres") numbers = 1;
        else if (option == "-mm") numbers = 2;
        else if (option == "-o" || option == "-s" || option == "-t") numbers = 3;
        else if (option == "-type" || option == "-imfchan" || option == "-colorspace") word_option = true;
        else break;
        const std::size_t arguments = numbers + (switch_option || word_option ? 1 : 0);
        // Makes sure the arguments exist before they are read below. "map_Kd -o 1 wood.png" has 4
        // words; with i at 1 and 3 arguments, 4 >= 4 refuses it. "-o 1 2 wood.png" gets past this,
        // but then fails because "wood.png" is not a number.
        if (i + arguments >= words.size()) {
            const std::string values = numbers > 1 ? std::to_string(numbers) + " numbers" : numbers == 1 ? "a number" : "a value";
            return check.statement() + std::string(option) + " needs " + values + " before the file name";
        }
        if (switch_option && !is_on_off(words[i + 1])) {
            return check.statement() + std::string(option) + " must be on or off, not " + quote(words[i + 1]);
        }
        for (std::size_t k = 1; k <= numbers; ++k) {
            const std::string problem = check.number(words[i + k]);
            if (!problem.empty()) return problem;
        }
        // Moves to the last argument, and the loop's own ++i then reaches the next option or the
        // file name.
        i += arguments;
    }
    // Reached with no words left when the line has no arguments at all, or ends after a complete
    // option, as in "map_Kd -clamp on".
    if (i >= words.size()) return check.statement() + "needs a file name";
    return {};
}

std::string mtl_line_problem(const std::vector<std::string_view>& words) {
    const std::string_view s = words[0];
    const LineCheck check(words);
    if (s == "newmtl" && words.size() < 2) return "newmtl: needs a material name";
    if (s == "Kd" || s == "Ks" || s == "Ke") return check.numbers(3, 3, " (r g b)");
    if (s == "Ns" || s == "Ni" || s == "d" || s == "Tr" || s == "Pr" || s == "Pm") return check.numbers(1, 1, "");
    if (s == "illum") {
        // At most two digits are let through, so std::stoi below can neither throw nor overflow.
        // "10" passes, "11" is out of range, and "1.0" is not whole.
        const bool whole = words.size() == 2 && words[1].size() <= 2 && is_digit(words[1][0]) &&
                           (words[1].size() == 1 || is_digit(words[1][1]));
        if (!whole || std::stoi(std::string(words[1])) > 10) return "illum: must be one whole number from 0 to 10";
        return {};
    }
    if (is_drawn_map(s)) return map_problem(words);
    return {};
}

// A material's name as tinyobjloader takes it: the rest of the line after
// "newmtl" and one space, trailing spaces and tabs trimmed.
std::string material_name(std::string_view line) {
    // Works on the raw line, not on its words, because the name may hold spaces: "newmtl red brick
    // " gives "red brick". Of two spaces after newmtl, the second stays in the name.
    std::size_t at = 0;
    while (at < line.size() && is_space(line[at])) ++at;
    // The 7 is "newmtl" and one separator. The minimum keeps substr from throwing on a line
    // shorter than that.
    std::string_view name = line.substr(std::min(line.size(), at + 7));
    while (!name.empty() && is_space(name.back())) name.remove_suffix(1);
    return std::string(name);
}

}  // namespace

void check_obj_lines(std::string_view text, const std::string& name) {
    // Declared outside the loop so that the totals carry over from line to line.
    ObjCounts counts;
    std::vector<std::string_view> words;
    for_each_line(text, [&](std::size_t number, std::string_view line) {
        split_words(line, words);
        if (words.empty()) return;
        const std::string problem = obj_line_problem(words, counts);
        if (!problem.empty()) model_error(name, "line " + std::to_string(number) + ": " + problem);
    });
}

void check_mtl_lines(std::string_view text, const std::string& name, const std::string& library, MtlStatements& given) {
    const std::string place = "material library " + quote(library);
    // Looked for in the whole text first, so binary data is reported as such and not as a puzzling
    // problem on some line.
    if (text.find('\0') != std::string_view::npos) model_error(name, place + ": not an MTL file: it holds binary data");
    std::vector<std::string_view> words;
    std::set<std::string>* material = nullptr;  // none before the first newmtl: tinyobjloader drops what is there
    for_each_line(text, [&](std::size_t number, std::string_view line) {
        split_words(line, words);
        if (words.empty()) return;
        const std::string problem = mtl_line_problem(words);
        if (!problem.empty()) {
            model_error(name, place + " line " + std::to_string(number) + ": " + problem);
        }
        // Runs after the check, so a newmtl without a name adds no entry. The pointer stays valid
        // as more materials are added, because std::map does not move its elements. A name given
        // twice, or already in `given`, keeps adding to the same set.
        if (words[0] == "newmtl") material = &given[material_name(line)];
        else if (material != nullptr) material->emplace(words[0]);
    });
}

}  // namespace corvane
