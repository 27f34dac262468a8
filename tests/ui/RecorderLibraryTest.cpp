#include "sim/SimulatedLine.h"
#include "tests/ui/WindowFixture.h"
#include "ui/RecorderLibrary.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>

namespace {

// Whether a library whose file name holds name is mapped into this process.
bool mapped(const char* name)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(name);
}

using RecorderLibraryWindow = WindowOn<SimulatedLine>;

} // namespace

// This program does not link the recorder's window: the main window loads its library from the
// build tree, where the package installs it relative to the program.
TEST_F(RecorderLibraryWindow, TheRecorderComesFromItsLibraryOnFirstUse)
{
    sio.attachModule(1);
    loadWindow();
    openPort(1);
    window->control<QLineEdit>(QStringLiteral("Slaveaddr"))->setText(QStringLiteral("1"));
    EXPECT_FALSE(mapped("libmv48t-recorder")) << "before the recorder opens";

    button("cmdRecorder").click();
    RecorderWindow* recorder = window->recorder();
    ASSERT_NE(recorder, nullptr) << window->StatusText().toStdString();
    EXPECT_TRUE(mapped("libmv48t-recorder"));
    EXPECT_TRUE(recorder->isVisible());
    EXPECT_EQ(recorder->windowTitle(), "温度曲线");

    recorder->findChild<QPushButton*>(QStringLiteral("cmdRun"))->click();
    auto* counts = recorder->findChild<QLabel*>(QStringLiteral("lblCounts"));
    ASSERT_NE(counts, nullptr);
    EXPECT_TRUE(clock.advanceUntil([&] { return counts->text().startsWith("样本: 2"); }, 10000))
        << counts->text().toStdString();
}

TEST(RecorderLibrary, ALibraryThatCannotBeLoadedSaysWhy)
{
    QString error;
    EXPECT_FALSE(RecorderLibrary::Load(QStringLiteral("/nonexistent/libmv48t-recorder.so"), error));
    EXPECT_TRUE(error.contains("/nonexistent/libmv48t-recorder.so")) << error.toStdString();
}
