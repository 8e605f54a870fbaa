"""libcorvane.so exports exactly what the public headers declare.

The export list (src/api/c/libcorvane.map) is written by hand; this reads the
headers and the library's dynamic symbols and checks both ways: every C++
name the library exports is declared in a public header, and every function
a public header declares without a body is exported (a host linking the
shared library would otherwise fail to link).
"""
import os
import re
import subprocess

INCLUDE = os.environ.get("CORVANE_INCLUDE", "")
LIBRARY = os.environ.get("CORVANE_LIBRARY", "")

_SPECIAL = re.compile(r"^(typeinfo name|typeinfo|vtable|VTT) for ")


def _code_only(text):
    """The header without comments, preprocessor lines or literal contents."""
    text = re.sub(r"//[^\n]*|/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r"^\s*#[^\n]*", " ", text, flags=re.M)
    return re.sub(r'"(\\.|[^"\\])*"|\'(\\.|[^\'\\])*\'', '""', text)


def _without_template_arguments(name):
    while True:
        shorter = re.sub(r"<[^<>]*>", "", name)
        if shorter == name:
            return name
        name = shorter


def _declared_function(statement, scope):
    """The qualified name a body-less function declaration declares, or None."""
    statement = re.sub(r"\b(public|private|protected)\s*:(?!:)", " ", statement).strip()
    if not statement or re.match(r"(using|typedef|friend|static_assert|enum|template\s*<[^>]*>\s*(class|struct))\b",
                                 statement):
        return None
    if re.search(r"\b(inline|constexpr|consteval)\b|=\s*(default|delete|0)\s*$", statement):
        return None
    operator = re.search(r"\boperator\s*([^\s(]+|\(\))\s*\(", statement)
    if operator:
        return "::".join(scope + ["operator" + operator.group(1)])
    head = statement.split("(", 1)[0]
    if "(" not in statement or "=" in head:
        return None  # a variable, possibly initialised by a call
    match = re.search(r"(~?\w+)\s*$", head)
    return "::".join(scope + [match.group(1)]) if match else None


def declarations(text):
    """(functions, classes) declared at namespace or class scope of `text`:
    functions without a body (those a library must define) by qualified name
    without the namespace, and every class or struct."""
    functions, classes = set(), set()
    scopes = []  # ("namespace" | "class" | "body", name)
    statement = ""
    for char in _code_only(text):
        inside_body = any(kind == "body" for kind, _ in scopes)
        if not inside_body and statement.count("(") > statement.count(")"):
            statement += char  # braces in a parameter list: a default argument
        elif char == "{":
            kind, name = "body", None
            if not inside_body:
                head = statement.strip()
                named = re.search(r"(?:^|.*\W)(class|struct|union)\s+(\w+)[^(){}=]*$", head, flags=re.S)
                if re.search(r"\bnamespace\b[\w\s:]*$", head) or head.startswith("extern"):
                    kind = "namespace"
                elif named and not re.search(r"\benum\b", head):
                    kind, name = "class", named.group(2)
                    classes.add("::".join([n for k, n in scopes if k == "class"] + [name]))
            scopes.append((kind, name))
            statement = ""
        elif char == "}":
            kind, _ = scopes.pop() if scopes else (None, None)
            if kind == "body" and not any(k == "body" for k, _ in scopes):
                statement = ""  # a function's body ends its definition
            elif kind != "body":
                statement = ""
        elif inside_body:
            continue
        elif char == ";":
            name = _declared_function(statement, [n for k, n in scopes if k == "class"])
            if name:
                functions.add(name)
            statement = ""
        else:
            statement += char
    return functions, classes


def public_declarations():
    functions, classes = set(), set()
    for entry in sorted(os.listdir(os.path.join(INCLUDE, "corvane"))):
        if entry.endswith(".hpp"):
            with open(os.path.join(INCLUDE, "corvane", entry)) as header:
                f, c = declarations(header.read())
            functions |= f
            classes |= c
    return functions, classes


def exported_cplusplus_names():
    """Every exported C++ symbol as (its whole demangled text, the name it defines)."""
    lines = subprocess.run(["nm", "-D", "--defined-only", "-C", LIBRARY], check=True, capture_output=True,
                           text=True).stdout.splitlines()
    exported = []
    for line in lines:
        symbol = line.split(" ", 2)[2]
        if re.fullmatch(r"corvane_\w+", symbol) or "corvane::" not in symbol:
            continue  # the C interface; anything else is checked by the ctypes test
        special = _SPECIAL.match(symbol)
        name = symbol[special.end():] if special else symbol.split("(", 1)[0]
        name = _without_template_arguments(name.replace("[abi:cxx11]", ""))
        exported.append((symbol, name.removeprefix("corvane::"), bool(special)))
    return exported


def test_the_scanner_finds_what_a_library_must_define():
    functions, classes = declarations("""
        namespace corvane {
        // void commented(int);
        [[noreturn]] void fails(std::size_t len);
        inline float twice(float x) { return x + x; }
        constexpr float half(float x) { return x * 0.5f; }
        std::string named(std::string_view text, char mark = '(', Share share = {});
        inline constexpr std::array<std::string_view, 2> kNames = {"a(", "b"};
        template <class T>
        class Handle {
        public:
            bool operator==(const Handle& other) const;
            const T* get() const { return p_; }
        private:
            friend struct Peek;
            const T* p_;
        };
        struct Thing {
            Vec3 at = v3(0.0f, 1.0f, 0.0f);
            explicit Thing(int n);
            ~Thing();
            Thing(Thing&&) noexcept = default;
            static Thing make();
            std::optional<float> inline_body(const Ray& r) const {
                if (r.x) { return 1.0f; }
                return std::nullopt;
            }
            struct Inner { int n = 0; void step(); };
            friend bool operator==(const Thing&, const Thing&) = default;
        };
        }
        """)
    assert functions == {"fails", "named", "Handle::operator==", "Thing::Thing", "Thing::~Thing", "Thing::make",
                         "Thing::Inner::step"}
    assert classes == {"Handle", "Thing", "Thing::Inner"}


def test_the_library_exports_exactly_the_public_declarations():
    functions, classes = public_declarations()
    assert {"pt_init", "Renderer::render_pass", "memory_limit", "escaped"} <= functions
    exported = exported_cplusplus_names()
    undeclared = sorted(symbol for symbol, name, special in exported
                        if not (name in classes if special else name in functions))
    assert undeclared == [], "exported, but no public header declares it"
    missing = sorted(functions - {name for _, name, special in exported if not special})
    assert missing == [], "declared in a public header, but libcorvane.so does not export it: add it to libcorvane.map"
