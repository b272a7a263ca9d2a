// The GLSL ES 1.00 to GLSL 1.20 rewrite: the exact rewrites of a table of
// sources, the bound on the text, the table on a 1 MiB stack, and a compile
// and link of every rewrite on a desktop OpenGL 2.1 context.
#include <SDL.h>
#include <SDL_opengl.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "bridge/gl/translate_shader_source.h"

using namespace std::string_literals;

namespace {

// Checks the shader rewrite with one shared table of sources, expected texts and a flag that tells
// whether the result is to compile. Three tests walk the table: one compares texts, one repeats
// this on a small thread stack, and one hands the rewrites to a real desktop compiler and links
// them with a partner shader. A new table entry is therefore run in all three ways and needs both
// its exact text and its flag right. The compile test depends on the DesktopGl fixture having made
// a context and loaded the GL entries first.
enum class Stage { vertex, fragment };

// One input with its result: sources are the separate strings of one shader, taken as if joined,
// and expected is the complete output with the header included.
struct Case {
    const char* name;
    Stage stage;
    std::vector<std::string> sources;
    std::string expected;
    // False for sources that no GLSL ES 1.00 compiler takes (an empty text
    // has no declaration, which the grammar asks for): the desktop compiler
    // must reject their rewrites as well.
    bool compiles = true;
};

// Builds the long inputs from pieces of several characters; zero times gives an empty string.
std::string repeat(const std::string& piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

// The table is built once, on the first call, and lives until the process ends, so the references
// that the tests take into it stay valid.
const std::vector<Case>& cases() {
    static const std::vector<Case> table = [] {
        // The header stands where the version line was, or in front of the text if there is none.
        // "#version 100", a precision statement and "void main(){}" on three lines become H, two
        // line feeds and the last line: the directive and the statement go, the line feeds after
        // them stay.
        const std::string H(bridge::desktop_shader_header);
        const Stage V = Stage::vertex, F = Stage::fragment;

        // Used in both source and expected text, so it must come through unchanged. Precision
        // qualifiers in declarations, parameters and struct members are kept, as are names that
        // merely begin with such words: highpass, lowp_gain, precision_bias.
        const std::string qualified_body =
            "struct Light { mediump vec3 dir; lowp vec4 color; };\n"
            "attribute highp vec4 a_position;\n"
            "uniform mediump mat4 u_mvp;\n"
            "uniform Light u_light;\n"
            "uniform lowp float highpass, lowp_gain, precision_bias;\n"
            "varying lowp vec4 v_color;\n"
            "varying mediump vec2 v_uv;\n"
            "mediump vec2 scale(in highp vec2 p, const lowp float k) { return p * k; }\n"
            "void main() {\n"
            "    highp float t = float(int(a_position.w)) * highpass;\n"
            "    lowp vec4 c = vec4(u_light.dir, t) + u_light.color * lowp_gain;\n"
            "    v_color = c + vec4(precision_bias);\n"
            "    v_uv = scale(a_position.xy, float(2));\n"
            "    gl_Position = u_mvp * a_position;\n"
            "}\n";
        const std::string sampler_tail =
            "uniform sampler2D u_texture;\n"
            "varying mediump vec2 v_uv;\n"
            "void main() { gl_FragColor = texture2D(u_texture, v_uv); }\n";
        // Version lines and precision statements inside comments do not count. The case puts a
        // real version line after them, and the header has to land there and not inside a comment.
        const std::string commented_head =
            "/* #version 100\n   precision mediump float; */\n"
            "// precision highp float; #version 100\n";
        const std::string commented_tail =
            " // \"precision lowp float;\" and /* are text here\n"
            "void main() { gl_FragColor = vec4(1.0); } /**/ /*/ precision lowp float; */\n";
        // In the case that uses this, the carriage return that ends the version line goes with
        // that line while its line feed stays. The carriage returns in this tail are kept.
        const std::string crlf_tail =
            "\r\nattribute vec4 a_position;\r\nvoid main()\r\n{\r\n    gl_Position = a_position;\r\n}\r\n";
        const std::string long_comment = "// " + std::string(50000, 'x');
        const std::string long_block = "/*" + repeat("** / precision highp float; #version 100 ", 1250) + "*/";

        // Line feeds inside a removed precision statement go with it; those between statements
        // stay. A block comment that starts on the version line and ends on a later one is kept
        // whole, while one that ends on that line goes. In the NUL case the s suffix keeps the
        // leading zero byte in the string, and the strings after it are dropped too. The flag is
        // false in the last seven cases, whose rewrites the compiler has to refuse.
        return std::vector<Case>{
            {"version line and a default precision", F,
             {"#version 100\nprecision mediump float;\nvoid main(){}"}, H + "\n\nvoid main(){}"},
            {"no version line", F,
             {"precision highp float;\nvarying lowp vec4 v_color;\nvoid main() { gl_FragColor = v_color; }"},
             H + "\nvarying lowp vec4 v_color;\nvoid main() { gl_FragColor = v_color; }"},
            {"strings joined before the rewrite", F, {"#version 100\n", "precision mediump float;void main(){}"},
             H + "\nvoid main(){}"},
            {"strings split inside words", V,
             {"#vers", "ion 100\nprec", "ision hi",
              "ghp float;\nattribute vec4 a_position;\nvoid main() { gl_Position = a_position; }"},
             H + "\n\nattribute vec4 a_position;\nvoid main() { gl_Position = a_position; }"},
            {"qualifiers in declarations, functions and constructors", V,
             {"#version 100\nprecision highp float;\nprecision mediump int;\n" + qualified_body},
             H + "\n\n\n" + qualified_body},
            {"default precision of int and samplers, and in conditionals", F,
             {"#version 100\n#ifdef GL_FRAGMENT_PRECISION_HIGH\nprecision highp float;\n#else\n"
              "precision mediump float;\n#endif\nprecision lowp sampler2D;\nprecision lowp int;\n" +
              sampler_tail},
             H + "\n#ifdef GL_FRAGMENT_PRECISION_HIGH\n\n#else\n\n#endif\n\n\n" + sampler_tail},
            {"precision statements over lines and around comments", F,
             {"precision\nmediump\nfloat\n;\nprecision /* words */ lowp // and\n int ;\n"
              "precision/**/highp/**/float/**/;void main(){}"},
             H + "\n\nvoid main(){}"},
            {"comments that mention the patterns stay", F,
             {commented_head + "#version 100\nprecision mediump float;" + commented_tail},
             commented_head + H + "\n" + commented_tail},
            {"version mentioned only in a comment", F, {"// uses #version 100 features\nvoid main(){}"},
             H + "// uses #version 100 features\nvoid main(){}"},
            {"version line with blanks and a comment", F, {"  #  version\t100 // GLSL ES\nvoid main(){}"},
             "  " + H + "\nvoid main(){}"},
            {"version line after a comment on its line", F, {"/* es */ #version 100\nvoid main(){}"},
             "/* es */ " + H + "\nvoid main(){}"},
            {"version line with block comments", F,
             {"#version 100 /* one */ /* two\n   lines */\nvoid main(){}"},
             H + "/* two\n   lines */\nvoid main(){}"},
            {"CR LF line ends", V, {"#version 100\r\nprecision mediump float;" + crlf_tail}, H + "\n" + crlf_tail},
            {"no line feed at the end", F, {"void main(){gl_FragColor=vec4(0.0);}"},
             H + "void main(){gl_FragColor=vec4(0.0);}"},
            {"a NUL byte ends the text", F, {"precision mediump float;\nvoid main(){}", "\0#version 100\n"s, "x"},
             H + "\nvoid main(){}"},
            {"a 50,000-character comment line", F,
             {"#version 100\n" + long_comment + "\nprecision mediump float;\nvoid main(){}"},
             H + "\n" + long_comment + "\n\nvoid main(){}"},
            {"a 50,000-character version line", V,
             {"#version 100 //" + std::string(50000, '=') + "\nvoid main() { gl_Position = vec4(0.0); }"},
             H + "\nvoid main() { gl_Position = vec4(0.0); }"},
            {"50,000 blanks inside a precision statement", F,
             {"precision" + repeat(" \t", 25000) + "mediump float;\nvoid main(){}"}, H + "\nvoid main(){}"},
            {"a 50,000-character block comment", F, {long_block + " void main(){}"},
             H + long_block + " void main(){}"},
            {"a 50,000-character line of precision statements", F,
             {repeat("precision mediump float;", 2100) + "\nvoid main(){}"}, H + "\nvoid main(){}"},

            {"an empty source", F, {""}, H, false},
            {"no strings", V, {}, H, false},
            {"two version lines", F, {"#version 100\n#version 100\nvoid main(){}"},
             H + "\n#version 100\nvoid main(){}", false},
            {"already GLSL 1.20", F, {"#version 120\nvoid main(){}"}, H + "#version 120\nvoid main(){}", false},
            {"version 1000 is not 100", F, {"#version 1000\nvoid main(){}"}, H + "#version 1000\nvoid main(){}",
             false},
            {"version directive not first on its line", F, {"precision mediump float; #version 100\nvoid main(){}"},
             H + " #version 100\nvoid main(){}", false},
            {"an unterminated comment", F, {"void main(){}\n/* precision mediump float;"},
             H + "void main(){}\n/* precision mediump float;", false},
        };
    }();
    return table;
}

TEST(TranslateShaderSource, Rewrites) {
    for (const Case& c : cases()) {
        std::optional<std::string> got = bridge::translate_shader_source(c.sources);
        // Fatal, because the next line dereferences the result.
        ASSERT_TRUE(got) << c.name;
        EXPECT_EQ(*got, c.expected) << c.name;
    }
}

TEST(TranslateShaderSource, RefusesTextPastTheBound) {
    const std::size_t max = bridge::max_shader_source_bytes;
    // Blanks come through unchanged, so the output is exactly the input plus the header. The bound
    // thus applies to the source text and not to the result.
    std::optional<std::string> at_bound = bridge::translate_shader_source({std::string(max, ' ')});
    ASSERT_TRUE(at_bound);
    EXPECT_EQ(at_bound->size(), max + bridge::desktop_shader_header.size());
    EXPECT_FALSE(bridge::translate_shader_source({std::string(max + 1, ' ')}));
    // The strings are within the bound one by one but reach max + 1 together, so it is the joined
    // length that counts.
    EXPECT_FALSE(bridge::translate_shader_source({std::string(max, ' '), ";"}));
    // What follows the first NUL is not text and does not count.
    EXPECT_TRUE(bridge::translate_shader_source({std::string(max, ' '), "\0"s + std::string(100, ' ')}));
}

// Carries the results out of the thread, in table order, so that index i belongs to cases()[i].
// The thread writes it and the test reads it after the join.
struct TableRun {
    std::vector<std::optional<std::string>> results;
};

// Has the signature that pthread_create asks for. It only collects results; the comparisons are
// left to the test's own thread. The TableRun belongs to the caller, who must keep it alive until
// the join.
void* translate_table(void* arg) {
    auto* run = static_cast<TableRun*>(arg);
    for (const Case& c : cases()) run->results.push_back(bridge::translate_shader_source(c.sources));
    return nullptr;
}

// A scanner that recursed per character would overflow this stack on the
// table's 50,000-character lines.
TEST(TranslateShaderSource, RunsOnAOneMebibyteStack) {
    cases();  // built here, on the test's own stack
    // Plain pthreads, because std::thread offers no way to choose the stack size.
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, std::size_t{1} << 20), 0);
    pthread_t thread;
    TableRun run;
    ASSERT_EQ(pthread_create(&thread, &attr, translate_table, &run), 0);
    // The join makes the thread's writes to run visible here, and after it nothing else touches
    // run.
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attr);
    // Equal sizes make the indexing in the loop below valid.
    ASSERT_EQ(run.results.size(), cases().size());
    for (std::size_t i = 0; i < cases().size(); ++i) {
        ASSERT_TRUE(run.results[i]) << cases()[i].name;
        EXPECT_EQ(*run.results[i], cases()[i].expected) << cases()[i].name;
    }
}

// The GL 2.0 entries the compile test needs, looked up through SDL.
struct GlShaderEntries {
    PFNGLCREATESHADERPROC CreateShader;
    PFNGLSHADERSOURCEPROC ShaderSource;
    PFNGLCOMPILESHADERPROC CompileShader;
    PFNGLGETSHADERIVPROC GetShaderiv;
    PFNGLGETSHADERINFOLOGPROC GetShaderInfoLog;
    PFNGLDELETESHADERPROC DeleteShader;
    PFNGLCREATEPROGRAMPROC CreateProgram;
    PFNGLATTACHSHADERPROC AttachShader;
    PFNGLLINKPROGRAMPROC LinkProgram;
    PFNGLGETPROGRAMIVPROC GetProgramiv;
    PFNGLGETPROGRAMINFOLOGPROC GetProgramInfoLog;
    PFNGLDELETEPROGRAMPROC DeleteProgram;

    // F is deduced from the member passed in, so each entry is cast to its own function type
    // without naming it a second time.
    template <typename F>
    static void load(F& entry, const char* name) {
        entry = reinterpret_cast<F>(SDL_GL_GetProcAddress(name));
    }
    // Needs a current GL context. An address that comes back is no proof that the function works,
    // so the fixture checks the version before it calls this.
    void load_all() {
        load(CreateShader, "glCreateShader");
        load(ShaderSource, "glShaderSource");
        load(CompileShader, "glCompileShader");
        load(GetShaderiv, "glGetShaderiv");
        load(GetShaderInfoLog, "glGetShaderInfoLog");
        load(DeleteShader, "glDeleteShader");
        load(CreateProgram, "glCreateProgram");
        load(AttachShader, "glAttachShader");
        load(LinkProgram, "glLinkProgram");
        load(GetProgramiv, "glGetProgramiv");
        load(GetProgramInfoLog, "glGetProgramInfoLog");
        load(DeleteProgram, "glDeleteProgram");
    }

    // A compiled shader, or 0 with the compiler's log in `log`.
    GLuint compile(Stage stage, const std::string& text, std::string* log) const {
        GLuint shader = CreateShader(stage == Stage::vertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
        const GLchar* texts[] = {text.c_str()};
        // A null length array tells GL that the string ends at its NUL. GL copies the text, so it
        // need not outlive the call.
        ShaderSource(shader, 1, texts, nullptr);
        CompileShader(shader);
        GLint ok = GL_FALSE;
        GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        if (ok == GL_TRUE) return shader;
        // Zeroed, so the buffer is a valid string even if the driver writes no log; a longer log
        // is cut to 2047 characters.
        char buffer[2048] = {};
        GetShaderInfoLog(shader, sizeof buffer, nullptr, buffer);
        *log = buffer;
        // On failure the shader is deleted here and the caller owns nothing. On success the caller
        // has to delete it.
        DeleteShader(shader);
        return 0;
    }

    // Links the shaders into a program; empty on success, else the log.
    std::string link(const std::vector<GLuint>& shaders) const {
        GLuint program = CreateProgram();
        for (GLuint shader : shaders) AttachShader(program, shader);
        LinkProgram(program);
        GLint ok = GL_FALSE;
        GetProgramiv(program, GL_LINK_STATUS, &ok);
        char buffer[2048] = {};
        // The log has to be fetched before the program is deleted.
        if (ok != GL_TRUE) GetProgramInfoLog(program, sizeof buffer, nullptr, buffer);
        // Deleting the program detaches its shaders but does not delete them, so the caller can
        // link the same partner again and again.
        DeleteProgram(program);
        return ok == GL_TRUE ? "" : "link failed: "s + buffer;
    }
};

// A hidden window with the context that the bridge asks for in the desktop-GL
// fallback: version 2.1, no profile, on a driver that is told to be desktop
// OpenGL 2.1 with GLSL 1.20 (Mesa would otherwise give a 4.5 compatibility
// context, whose compiler takes more than GLSL 1.20) and keeps no shader
// cache (a cached shader would compile without a look at its source). Mesa
// reads these once, at its first context in the process.
class DesktopGl : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before SDL creates a context; the final 1 replaces a value that the environment may
        // already hold.
        setenv("MESA_GL_VERSION_OVERRIDE", "2.1", 1);
        setenv("MESA_GLSL_VERSION_OVERRIDE", "120", 1);
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        // With this extension Mesa's desktop compiler also accepts "#version 100" sources, and the
        // check that untranslated sources are refused would fail.
        setenv("MESA_EXTENSION_OVERRIDE", "-GL_ARB_ES2_compatibility", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        // The attributes have to be set before the window is created, since they take part in
        // choosing its pixel format.
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, 0);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
        window_ = SDL_CreateWindow("shaders", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        ASSERT_NE(window_, nullptr) << SDL_GetError();
        context_ = SDL_GL_CreateContext(window_);
        ASSERT_NE(context_, nullptr) << SDL_GetError();

        // SDL gives an address for any name, so only the version proves that
        // the GL 2.0 entries are there.
        using GetString = const GLubyte*(APIENTRY*)(GLenum);
        auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
        ASSERT_NE(get_string, nullptr);
        const char* version = reinterpret_cast<const char*>(get_string(GL_VERSION));
        ASSERT_NE(version, nullptr);
        // Tests for the prefix "2.1", as drivers add text of their own after the number.
        ASSERT_EQ(std::string(version).rfind("2.1", 0), 0u) << version;
        const char* glsl = reinterpret_cast<const char*>(get_string(GL_SHADING_LANGUAGE_VERSION));
        ASSERT_NE(glsl, nullptr);
        ASSERT_EQ(std::string(glsl).rfind("1.20", 0), 0u) << glsl;
        gl_.load_all();
    }
    // Also runs when an assertion in SetUp has failed, hence the checks for null. The context goes
    // before its window, and both before SDL_Quit.
    void TearDown() override {
        if (context_) SDL_GL_DeleteContext(context_);
        if (window_) SDL_DestroyWindow(window_);
        SDL_Quit();
    }

    SDL_Window* window_ = nullptr;
    SDL_GLContext context_ = nullptr;
    GlShaderEntries gl_{};
};

TEST_F(DesktopGl, EveryRewriteCompilesAndLinks) {
    // Counterparts for the other stage, themselves rewritten.
    auto translated = [](const std::string& text) { return *bridge::translate_shader_source({text}); };
    std::string log;
    // Writes both varyings that the table's fragment shaders read, v_color as vec4 and v_uv as
    // vec2. A new fragment case that reads another varying needs it declared and written here, or
    // its link fails.
    const GLuint vertex_partner = gl_.compile(
        Stage::vertex,
        translated("attribute vec4 a_position;\nvarying lowp vec4 v_color;\nvarying mediump vec2 v_uv;\n"
                   "void main() { v_color = a_position; v_uv = a_position.xy; gl_Position = a_position; }\n"),
        &log);
    ASSERT_NE(vertex_partner, 0u) << log;
    // Reads no varyings, so it can be linked with a vertex shader whatever that one writes.
    const GLuint fragment_partner = gl_.compile(
        Stage::fragment, translated("precision mediump float;\nvoid main() { gl_FragColor = vec4(1.0); }\n"), &log);
    ASSERT_NE(fragment_partner, 0u) << log;

    // A source that the rewrite changes (more than by the header in front)
    // is not GLSL 1.20 as the game gives it: this compiler must refuse it,
    // or the compiles below would prove nothing.
    for (const Case& c : cases()) {
        std::string joined;
        for (const std::string& piece : c.sources) joined += piece;
        // Leaves out the cases that are not to compile and those that only get the header in
        // front. "void main(){gl_FragColor=vec4(0.0);}", for example, is already valid GLSL 1.20,
        // so its raw form says nothing about the rewrite.
        if (!c.compiles || c.expected == std::string(bridge::desktop_shader_header) + joined) continue;
        log.clear();
        // c_str() cuts the text at the first NUL byte, so in the NUL case the compiler sees only
        // what comes before it, just as the rewrite does.
        GLuint raw = gl_.compile(c.stage, joined.c_str(), &log);
        EXPECT_EQ(raw, 0u) << "the untranslated source of '" << c.name << "' compiled";
        if (raw) gl_.DeleteShader(raw);
    }

    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        std::optional<std::string> text = bridge::translate_shader_source(c.sources);
        ASSERT_TRUE(text);
        log.clear();
        GLuint shader = gl_.compile(c.stage, *text, &log);
        // For these cases refusal is the right answer: a rewrite must not turn a broken source
        // into one that compiles.
        if (!c.compiles) {
            EXPECT_EQ(shader, 0u) << "the desktop compiler took it";
            if (shader) gl_.DeleteShader(shader);
            continue;
        }
        ASSERT_NE(shader, 0u) << log;
        // Linked with the partner of the opposite stage, which also checks that varyings agree in
        // type between two rewritten shaders.
        EXPECT_EQ(gl_.link({shader, c.stage == Stage::vertex ? fragment_partner : vertex_partner}), "");
        gl_.DeleteShader(shader);
    }
    // The partners are deleted last, since they serve in the links of the whole loop.
    gl_.DeleteShader(vertex_partner);
    gl_.DeleteShader(fragment_partner);
}

}  // namespace
