// SPDX-License-Identifier: BSD-2-Clause
// What one listing of a directory tells about its names ignoring case, as
// the run then makes and removes names there.
#include "../../src/posix/dostext.h"
#include "../../src/posix/foldednames.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

posix::FoldedNames names; // static, as the run's are: all zero to start with

// The query as the lookups make it: the text and its DOS form.
int matches(const char* text, std::string* found = nullptr) {
    char form[13], name[256] = "";
    const size_t k = posix::dosform(text, strlen(text), form);
    const int n = names.matches(text, strlen(text), form, k, name);
    if (found) *found = name;
    return n;
}

bool onlyone(const char* text) {
    char form[13];
    const size_t k = posix::dosform(text, strlen(text), form);
    return names.onlyone(text, strlen(text), form, k);
}

void list(std::initializer_list<const char*> entries) {
    names.relist();
    for (const char* e : entries) names.add(e);
    names.settle();
}

TEST(FoldedNames, KnowsNothingUntilListed) {
    names.forget();
    EXPECT_EQ(matches("FILE002.BAK"), -1);
    EXPECT_FALSE(onlyone("FILE002.BBS"));
}

TEST(FoldedNames, AnswersFromOneListing) {
    list({".", "..", "FILE002.BBS", "file002.bak", "UPLOAD.ZIP", "Upload.zip", "tarvelbb"});
    std::string found;
    struct Case {
        const char* text;
        int count; // -1: the directory is to be listed again
        const char* found;
    } cases[] = {
        {"FILE002.BAK", 1, "file002.bak"},
        {"File002.Bak", 1, "file002.bak"},
        {"$$FILES.B!S", 0, ""},
        {"UPLOAD.ZIP", -1, ""},           // two spell it
        {"TARVELBBSLONG", 1, "tarvelbb"}, // by its DOS form
        {"FILE003.BBS", 0, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(matches(c.text, &found), c.count) << c.text;
        if (c.count == 1) {
            EXPECT_EQ(found, c.found) << c.text;
        }
    }
    EXPECT_TRUE(onlyone("FILE002.BBS"));
    EXPECT_FALSE(onlyone("UPLOAD.ZIP"));
}

TEST(FoldedNames, FollowsWhatTheRunMakesAndRemoves) {
    list({"FILE002.BBS", "file002.bak"});
    names.add("$$FILES.B!S"); // made by the run
    std::string found;
    EXPECT_EQ(matches("$$files.b!s", &found), 1);
    EXPECT_EQ(found, "$$FILES.B!S");
    names.drop("$$FILES.B!S");
    EXPECT_EQ(matches("$$FILES.B!S"), 0);
    names.drop("file002.bak"); // the old backup, removed
    EXPECT_EQ(matches("FILE002.BAK"), 0);
    names.add("FILE002.BAK"); // the old listing renamed to it
    EXPECT_TRUE(onlyone("FILE002.BAK"));
    // A name made in another case beside one listed: two, so listed again.
    names.add("file002.bbs");
    EXPECT_FALSE(onlyone("FILE002.BBS"));
    EXPECT_EQ(matches("File002.bbs"), -1);
}

TEST(FoldedNames, NamesAddedAfterTheListingStayInOrder) {
    names.relist();
    std::string text[400];
    for (int i = 0; i < 400; i++) text[i] = "f" + std::to_string(i * 7919 % 1000) + ".zip";
    for (int i = 0; i < 200; i++) names.add(text[i].c_str());
    names.settle();
    for (int i = 200; i < 400; i++) names.add(text[i].c_str());
    std::string found;
    for (int i = 0; i < 400; i++) {
        std::string upper = text[i];
        for (char& c : upper) c = (char)toupper((unsigned char)c);
        EXPECT_EQ(matches(upper.c_str(), &found), 1) << upper;
        EXPECT_EQ(found, text[i]);
    }
}

TEST(FoldedNames, TooManyNamesToCountAreListedEachTime) {
    names.relist();
    for (int i = 0; i < 5000; i++) names.add(("UP" + std::to_string(i) + ".ZIP").c_str());
    names.settle();
    EXPECT_EQ(matches("FILE002.BAK"), -1);
}

} // namespace
