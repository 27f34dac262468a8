// The file that dump's -o names, in a scratch folder: a regular file is replaced whole and keeps
// its mode, a link keeps pointing where it did, a device or a FIFO is written into, and nothing
// goes through a link planted where a temporary file could be.

#include "cli/OutputFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Calls Cli::WriteOutputFile on names in a scratch folder, then looks at what the file system
// holds: contents, modes, links and the names left over. The call returns an empty string when it
// worked and the system's reason when it did not. What the name stands for decides the outcome: a
// regular file, or nothing yet, gets a new file, a link is followed to its target, and a pipe,
// FIFO or device is written in place. Each test has a folder of its own, made in SetUp and removed
// in TearDown, so the tests do not depend on their order.
constexpr std::string_view Profile = "{\"profile\": \"mv48t\"}\n";

class OutputFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the name it picked over the XXXXXX, so it needs a string it can change.
        std::string folder = (fs::temp_directory_path() / "mv48t-output.XXXXXX").string();
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so no test works
        // with an empty m_folder.
        ASSERT_NE(::mkdtemp(folder.data()), nullptr);
        m_folder = folder;
    }
    void TearDown() override { fs::remove_all(m_folder); }

    std::string path(const std::string& name) const { return (m_folder / name).string(); }

    static std::string contents(const std::string& file)
    {
        // Opening by name follows links. A file that cannot be opened reads as empty text, the
        // same as an empty file.
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static void write(const std::string& file, std::string_view text, fs::perms mode)
    {
        // The unnamed stream closes at the end of this statement, so the text is in the file
        // before its mode is set. Setting the mode explicitly keeps the umask out of it.
        std::ofstream(file, std::ios::binary) << text;
        fs::permissions(file, mode);
    }
    // The names in the folder: no temporary file is left behind.
    std::vector<std::string> names() const
    {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(m_folder))
            found.push_back(entry.path().filename().string());
        // A directory is listed in no particular order; sorting lets the tests compare with a
        // fixed list.
        std::sort(found.begin(), found.end());
        return found;
    }
    // What a reader at the other end of a pipe or FIFO gets.
    static std::string drain(int fd)
    {
        std::string text;
        char chunk[4096];
        // read gives 0 once no writer is left and the pipe is empty, or -1 when a non-blocking
        // pipe has nothing yet; both end the loop.
        for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;)
            text.append(chunk, static_cast<std::size_t>(n));
        return text;
    }

    fs::path m_folder;
};

TEST_F(OutputFile, ANewFileTakesTheUmask)
{
    // The umask belongs to the whole process, so it is put back before the first ASSERT, which
    // could leave the test early.
    const mode_t old = ::umask(027);
    const std::string error = Cli::WriteOutputFile(path("out.json"), Profile);
    ::umask(old);
    ASSERT_EQ(error, "");
    EXPECT_EQ(contents(path("out.json")), Profile);
    // 0666 without the bits of 027 is 0640.
    EXPECT_EQ(fs::status(path("out.json")).permissions(), fs::perms(0640));
    EXPECT_EQ(names(), std::vector<std::string>{"out.json"});
}

TEST_F(OutputFile, ARegularFileIsReplacedWholeAndKeepsItsMode)
{
    write(path("out.json"), "old", fs::perms(0600));
    // The second name shares the old file's data. Writing into that file would change both names,
    // while putting a new file in its place changes only out.json.
    fs::create_hard_link(path("out.json"), path("before.json"));
    ASSERT_EQ(Cli::WriteOutputFile(path("out.json"), Profile), "");
    EXPECT_EQ(contents(path("out.json")), Profile);
    EXPECT_EQ(fs::status(path("out.json")).permissions(), fs::perms(0600));
    // A new file took the name: the old one, under its other name, is as it was.
    EXPECT_EQ(contents(path("before.json")), "old");
    EXPECT_EQ(names(), (std::vector<std::string>{"before.json", "out.json"}));
}

TEST_F(OutputFile, ALinkToARegularFileStaysAndTheFileItPointsToIsReplaced)
{
    fs::create_directory(m_folder / "profiles");
    write(path("profiles/module.json"), "old", fs::perms(0640));
    // The target is relative, so it counts from the folder of the link and not from the working
    // directory.
    fs::create_symlink("profiles/module.json", m_folder / "out.json");
    ASSERT_EQ(Cli::WriteOutputFile(path("out.json"), Profile), "");
    EXPECT_TRUE(fs::is_symlink(m_folder / "out.json"));
    EXPECT_EQ(fs::read_symlink(m_folder / "out.json"), "profiles/module.json");
    EXPECT_EQ(contents(path("profiles/module.json")), Profile);
    EXPECT_EQ(fs::status(path("profiles/module.json")).permissions(), fs::perms(0640));
}

TEST_F(OutputFile, ALinkPlantedAsTheTemporaryIsNotFollowed)
{
    write(path("victim"), "victim", fs::perms(0644));
    // This is the likely name for a temporary file beside out.json. Opening it for writing in the
    // ordinary way would follow the link and overwrite victim.
    fs::create_symlink(path("victim"), m_folder / "out.json.tmp");
    ASSERT_EQ(Cli::WriteOutputFile(path("out.json"), Profile), "");
    EXPECT_EQ(contents(path("victim")), "victim");
    EXPECT_TRUE(fs::is_symlink(m_folder / "out.json.tmp"));
    EXPECT_EQ(contents(path("out.json")), Profile);
    EXPECT_EQ(names(), (std::vector<std::string>{"out.json", "out.json.tmp", "victim"}));
}

TEST_F(OutputFile, ALinkToNothingMakesTheFileWhereItPoints)
{
    // The target does not exist yet: it has to be created under its own name, with the link left
    // in place.
    fs::create_symlink("made.json", m_folder / "out.json");
    ASSERT_EQ(Cli::WriteOutputFile(path("out.json"), Profile), "");
    EXPECT_TRUE(fs::is_symlink(m_folder / "out.json"));
    EXPECT_EQ(contents(path("made.json")), Profile);
}

TEST_F(OutputFile, AFifoIsWrittenInto)
{
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    // A FIFO opened for writing waits for a reader, or fails if told not to wait, so the reader
    // comes first; O_NONBLOCK keeps this open from waiting for a writer in turn. Reader and writer
    // share one thread, which works because the 21 bytes of Profile fit in the FIFO's buffer.
    const int reader = ::open(path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(Cli::WriteOutputFile(path("fifo"), Profile), "");
    EXPECT_EQ(drain(reader), Profile);
    ::close(reader);
    EXPECT_TRUE(fs::is_fifo(m_folder / "fifo"));
}

TEST_F(OutputFile, ALinkToAnOpenPipeIsWrittenInto)
{
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_NONBLOCK), 0);
    // On Linux this name leads to the pipe's open write end, though its link text is no path to a
    // file, so resolving the link as text would not find the pipe.
    fs::create_symlink("/proc/self/fd/" + std::to_string(pipe[1]), m_folder / "out.json");
    const std::string error = Cli::WriteOutputFile(path("out.json"), Profile);
    ::close(pipe[1]);
    ASSERT_EQ(error, "");
    EXPECT_EQ(drain(pipe[0]), Profile);
    ::close(pipe[0]);
    EXPECT_TRUE(fs::is_symlink(m_folder / "out.json"));
}

TEST_F(OutputFile, ACharacterDeviceIsWrittenInto)
{
    // A device like /dev/null; making one needs root.
    if (::mknod(path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "cannot make a device here: " << std::strerror(errno);
    ASSERT_EQ(Cli::WriteOutputFile(path("null"), Profile), "");
    // The device must not be replaced by a regular file. What was written cannot be read back, so
    // its kind and the list of names are all there is to check.
    EXPECT_TRUE(fs::is_character_file(m_folder / "null"));
    EXPECT_EQ(names(), std::vector<std::string>{"null"});
}

struct Refused {
    const char* name;
    const char* file; // in the scratch folder, which holds a folder "folder"
    const char* error;
};

// OutputFile is already a test fixture, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class OutputFileRefused : public OutputFile, public ::testing::WithParamInterface<Refused> {};

TEST_P(OutputFileRefused, WithTheSystemsReason)
{
    fs::create_directory(m_folder / "folder");
    // The whole message is compared, so the system's text must come back with nothing added, such
    // as the path.
    EXPECT_EQ(Cli::WriteOutputFile(path(GetParam().file), Profile), GetParam().error);
    // A refusal leaves nothing behind: the missing folder is not created and no temporary file
    // stays.
    EXPECT_EQ(names(), std::vector<std::string>{"folder"});
    EXPECT_TRUE(fs::is_empty(m_folder / "folder"));
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputFileRefused,
                         ::testing::Values(Refused{"AFolder", "folder", "Is a directory"},
                                           Refused{"InAFolderThatIsNot", "missing/out.json",
                                                   "No such file or directory"}),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
