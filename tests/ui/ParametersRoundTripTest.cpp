// One profile file serves the command line and the window: mv48t dump's file opens in "参数配置"
// and puts the same settings on a fresh module, and the window's file is dump's, byte for byte,
// which mv48t apply puts on a fresh module in turn.

#include "tests/cli/SimEnvironment.h"
#include "tests/ui/WindowFixture.h"
#include "ui/frmParameters.h"

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>

#include <utility>

namespace {

// A starting state given to both modules: the registers are written over what a fresh module
// holds, so an empty list leaves it as built. The name becomes the suffix of the test's name, so
// it must be unique and made of letters and digits.
struct Holding {
    const char* name;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> registers;
};

class ParametersRoundTrip : public WindowOn<SimulatedLine>, public ::testing::WithParamInterface<Holding> {
protected:
    void SetUp() override
    {
        WindowOn::SetUp();
        ASSERT_TRUE(files.isValid());
        module = &sio.attachModule(1, SimEnvironment::steadyModule());
        openAtStationOne();
        button("cmdParameters").click();
        parameters = window->parameters();
        ASSERT_NE(parameters, nullptr);
    }

    // Goes through the model's own register check, so a value it refuses fails the test with its
    // address instead of leaving the two modules different.
    static void hold(Mv48tModel& m)
    {
        for (const auto& [address, value] : GetParam().registers)
            ASSERT_EQ(m.writeRegister(address, value), ModbusStatus::Ok) << address;
    }
    // False if the window is still busy after 120 s of virtual time, so callers assert it.
    bool idle()
    {
        return clock.advanceUntil([&] { return !parameters->busy(); }, 120000);
    }
    QString file(const char* name) { return files.filePath(QString::fromLatin1(name)); }
    // Opened without the text flag, so line endings reach the comparison as they are on disk.
    static std::string contentOf(const QString& path)
    {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll().toStdString();
    }

    QTemporaryDir files;
    Mv48tModel* module = nullptr;
    frmParameters* parameters = nullptr;
};

TEST_P(ParametersRoundTrip, TheWindowSavesDumpsFileAndApplyTakesIt)
{
    SimEnvironment cli;
    hold(cli.module);
    const SimEnvironment::Outcome dumped = cli.run({"dump"});
    ASSERT_EQ(dumped.status, Cli::ExitOk) << dumped.err;

    hold(*module);
    parameters->readAll();
    ASSERT_TRUE(idle());
    ASSERT_TRUE(parameters->saveProfile(file("window.json")));
    const std::string saved = contentOf(file("window.json"));
    EXPECT_EQ(saved, dumped.out);

    // A second environment that is not given the case's registers: what matches at the end came
    // through the saved file.
    SimEnvironment fresh;
    const SimEnvironment::Outcome applied = fresh.run({"apply", "--line", "-"}, saved);
    ASSERT_EQ(applied.status, Cli::ExitOk) << applied.err;
    EXPECT_EQ(ProfileRegisterValues(fresh.module), ProfileRegisterValues(*module));
}

TEST_P(ParametersRoundTrip, DumpsFileOpensInTheWindowAndPutsTheSameSettingsOnAFreshModule)
{
    SimEnvironment cli;
    hold(cli.module);
    const SimEnvironment::Outcome dumped = cli.run({"dump"});
    ASSERT_EQ(dumped.status, Cli::ExitOk) << dumped.err;
    {
        // The block ends the QFile, which flushes and closes it before openProfile reads the same
        // path.
        QFile f(file("dump.json"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(dumped.out.data(), static_cast<qint64>(dumped.out.size()));
    }

    ASSERT_TRUE(parameters->openProfile(file("dump.json")));
    // Unticked, the window would leave out station, baud rate, stop bits and parity, and the case
    // that changes all four would not carry over whole.
    parameters->findChild<QCheckBox*>(QStringLiteral("chkLine"))->setChecked(true);
    parameters->write();
    ASSERT_TRUE(idle());
    EXPECT_EQ(ProfileRegisterValues(*module), ProfileRegisterValues(cli.module));
}

// The last row goes to the ends of the ranges. Offsets count tenths in a signed 16-bit register:
// 0xFF80 is -128, so -12.8, and 127 is 12.7. The relay limits reach 0x8000, -3276.8, and 0x7FFF,
// 3276.7.
INSTANTIATE_TEST_SUITE_P(Cases, ParametersRoundTrip,
                         // clang-format off
    ::testing::Values(
        Holding{"FactorySettings", {}},
        // A rate a PC cannot use travels as its code.
        Holding{"Baud43000", {{Reg::Baud, 8}}},
        Holding{"EverySettingChanged",
                {{Reg::Station, 247}, {Reg::Baud, 11}, {Reg::Parity, 2}, {Reg::StopBits, 2},
                 {Reg::InputType, 0x0A}, {Reg::InputType + 1, 0x10}, {Reg::InputType + 3, 0x17},
                 {Reg::Enable + 2, 0}, {Reg::Offset, 0xFF80}, {Reg::Offset + 3, 127},
                 {Reg::RelayMode + 1, 1}, {Reg::RelaySource + 2, 4}, {Reg::RelayUpper, 0x8000},
                 {Reg::RelayLower + 3, 0x7FFF}}}),
                         // clang-format on
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
