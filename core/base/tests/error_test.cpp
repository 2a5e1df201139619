/*
 * Checks that an error's kind and system code live apart from its words: wrapping puts context in
 * front of the text and leaves both unchanged, and a text that merely looks like a system error is
 * not classified as one.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "core/base/error.hpp"
#include "core/base/unavailable.hpp"

using hvcore::Error;
using hvcore::ErrorKind;

TEST(Error, WrappingAddsContextAndKeepsTheReason) {
    // The text builds from the outside in: the wrap's context, the path, then the system's words
    // for EEXIST, which is 17 on Linux.
    const Error e = Error::os(EEXIST, "/p/a.jpg").wrap("copy failed");
    EXPECT_EQ(e.text(), "copy failed: /p/a.jpg: File exists (os error 17)");
    EXPECT_EQ(e.kind, ErrorKind::os);
    EXPECT_TRUE(e.is(std::errc::file_exists));
    EXPECT_FALSE(e.is(std::errc::no_such_file_or_directory));
    // The text decides nothing: another error with the same words has no code.
    const Error look_alike("File exists (os error 17)");
    EXPECT_FALSE(look_alike.is(std::errc::file_exists));
    EXPECT_EQ(look_alike.kind, ErrorKind::other);
}

TEST(Error, KindsOfTheSharedWordings) {
    EXPECT_EQ(hvcore::unavailable("HDR merging").kind, ErrorKind::unavailable);
    EXPECT_EQ(hvcore::unavailable("HDR merging").text(), "HDR merging is not available in this build");
    const Error big = Error("too big", ErrorKind::too_large).wrap("cannot read");
    EXPECT_EQ(big.kind, ErrorKind::too_large);
    // This error came from no system call, so wrapping must not give it a code.
    EXPECT_FALSE(big.code);
}
