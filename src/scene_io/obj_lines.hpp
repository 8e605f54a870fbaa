// OBJ and MTL text checked line by line before tinyobjloader reads it. Its
// parser reads a word it cannot read ("nan", "inf", "x") as 0, a missing
// number as 0, an index through atoi (so 4294967299 wraps to 3), and
// drops what does not fit: each of those would draw another model than the
// file describes, so each is refused here, naming the line.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace corvane {

// Throws SceneFileError "NAME: line N: problem" for the first line of OBJ
// `text` that would be read otherwise than it is written.
void check_obj_lines(std::string_view text, const std::string& name);

// The statements each material of an MTL library gives ("Pr", "Ke"...), by
// the material's name as tinyobjloader reads it: where a value written out
// must be told from the default tinyobjloader leaves (Pr 0, Ke 0 0 0).
using MtlStatements = std::map<std::string, std::set<std::string>>;

// The same check for an MTL library, "NAME: material library 'LIBRARY' line
// N: problem"; adds what each material gives to `given`.
void check_mtl_lines(std::string_view text, const std::string& name, const std::string& library, MtlStatements& given);

// A number word as tinyobjloader reads it (its parser is compiled in
// obj_file.cpp), or nothing where it reads none.
std::optional<double> tinyobj_number(std::string_view word);

}  // namespace corvane
