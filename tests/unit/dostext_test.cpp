// SPDX-License-Identifier: BSD-2-Clause
// The DOS text rules of the POSIX host, as the README's table of path forms
// gives them: drive D: is a scratch directory with SUB in it.
#include "../../src/posix/dostext.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Where the text leads, as parts under the directory it starts from ("D"
// for the drive's, "." for the current one, ".." for each climb), or "none"
// where DOS would refuse a name in it or the drive has no directory.
std::string lead(const char* dos) {
    posix::Route r;
    if (!posix::route(dos, std::string(dos).size(), r)) return "none";
    const char* drive = getenv("DOSDRIVE_D");
    std::string out = drive && std::string(r.start) == drive ? "D" : r.start;
    for (int i = 0; i < r.climbs; i++) out += "/..";
    for (int i = 0; i < r.count; i++) {
        const posix::Part& p = r.parts[i];
        char form[13];
        if (!p.host && posix::dosform(p.text, p.n, form) == 0) return "none";
        out += "/" + (p.host ? std::string(p.text, p.n) : std::string(form));
    }
    return out;
}

class PathForms : public ::testing::Test {
  protected:
    void SetUp() override {
        char scratch[] = "/tmp/arcmend-dostext-XXXXXX";
        ASSERT_NE(mkdtemp(scratch), nullptr);
        top = scratch;
        ASSERT_EQ(mkdir((top + "/d").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((top + "/d/SUB").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((top + "/elsewhere").c_str(), 0700), 0);
        setenv("DOSDRIVE_D", (top + "/d").c_str(), 1);
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        back = cwd;
    }
    void TearDown() override {
        ASSERT_EQ(chdir(back.c_str()), 0);
        unsetenv("DOSDRIVE_D");
        rmdir((top + "/d/SUB").c_str());
        rmdir((top + "/d").c_str());
        rmdir((top + "/elsewhere").c_str());
        rmdir(top.c_str());
    }
    void in(const char* where) { ASSERT_EQ(chdir((top + "/" + where).c_str()), 0); }
    std::string top, back;
};

// Each row: the file base directory, where the run starts (in D:\SUB, at
// D:'s root, or on no drive), and where the text leads.  A run finds its
// current drive once, so the rows without a drive all start on D:.
TEST_F(PathForms, TheReadmesTable) {
    struct Case {
        const char* dos;
        const char* from; // a directory of the scratch tree
        const char* leads;
    } cases[] = {
        {"D:\\..\\FB\\", "elsewhere", "D/FB"},
        {"D:\\SUB\\..\\..\\FB\\", "elsewhere", "D/FB"},
        {"D:\\X\\..\\FB\\", "elsewhere", "D/FB"},
        {"D:\\.\\FB\\.\\", "elsewhere", "D/FB"},
        {"D:FB\\", "d/SUB", "D/SUB/FB"},
        {"D:FB\\", "elsewhere", "D/FB"},
        {"D:", "d/SUB", "D/SUB"},
        {"D:", "elsewhere", "D"},
        {"D:..\\FB\\", "d/SUB", "D/FB"},
        {"D:..\\FB\\", "elsewhere", "D/FB"},
        {".\\FB\\", "d/SUB", "D/SUB/FB"},
        {"..\\FB\\", "d/SUB", "D/FB"},
        {"..\\FB\\", "d", "D/FB"}, // '..' at the drive's root stays there
        {"D:/FB/", "elsewhere", "D/FB"},
        {"d:\\fb\\", "elsewhere", "D/fb"},
        {"D:\\FB.\\", "elsewhere", "D/FB"},
        {"D:\\TARVELBBSLONG.CONFIG\\", "elsewhere", "D/TARVELBB.CON"},
        {"D:\\FB..\\", "elsewhere", "none"},
        {"D:\\FB...\\", "elsewhere", "none"},
        {"D:\\FB ..\\", "elsewhere", "none"},
        {"D:\\FB.X.\\", "elsewhere", "none"},
        {"E:\\FB\\", "elsewhere", "none"}, // no DOSDRIVE_E
    };
    for (const Case& c : cases) {
        in(c.from);
        EXPECT_EQ(lead(c.dos), c.leads) << c.dos << " from " << c.from;
    }
}

TEST(DosText, Forms) {
    struct Case {
        const char* part;
        const char* form; // "" where DOS refuses it
    } cases[] = {
        {"CONFIG.", "CONFIG"},
        {"CONFIG.TRV", "CONFIG.TRV"},
        {"FILE002.BBS", "FILE002.BBS"},
        {"LONGNAME12.BBSX", "LONGNAME.BBS"},
        {"FB .X ", "FB.X"},
        {".BBS", ""},
        {"A.B.C", ""},
        {"FB..", ""},
        {"  ", ""},
    };
    for (const Case& c : cases) {
        char form[13];
        const size_t n = posix::dosform(c.part, std::string(c.part).size(), form);
        EXPECT_EQ(n ? std::string(form) : std::string(), c.form) << c.part;
    }
}

TEST(DosText, LastPartAndKey) {
    EXPECT_STREQ(posix::lastpart("D:\\BBS\\FILES\\FILE002.BBS"), "FILE002.BBS");
    EXPECT_STREQ(posix::lastpart("D:CONFIG.TRV"), "CONFIG.TRV");
    EXPECT_STREQ(posix::lastpart("a/b\\c"), "c");
    char key[posix::doscap];
    ASSERT_TRUE(posix::doskey("d:/bbs\\Files", 12, key));
    EXPECT_STREQ(key, "D:\\BBS\\FILES");
    EXPECT_FALSE(posix::doskey(std::string(posix::doscap, 'x').c_str(), posix::doscap, key));
}

} // namespace
