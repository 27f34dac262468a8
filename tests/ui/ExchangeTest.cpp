#include "device/ReplyDecoder.h"
#include "device/ReplyKinds.h"
#include "device/Requests.h"
#include "tests/support/Frames.h"
#include "tests/ui/WindowFixture.h"
#include "ui/AppInfo.h"
#include "ui/MonitorPane.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTextBlock>

namespace {

const QString InitialMonitorText = QStringLiteral("本软件不支持43000波特率\r\n");

class WindowExchange : public WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        loadWindow();
        openPort();
    }

    MonitorPane& monitor() { return *control<MonitorPane>("txtMonitor"); }
    // What the monitor gained since the window loaded.
    QString newEntries() const
    {
        const QString text = window->monitorText();
        return text.startsWith(InitialMonitorText) ? text.mid(InitialMonitorText.size()) : text;
    }
    // Bytes that arrive on the line now.
    void arrive(std::string_view hex) { sio.feed(GetByteArrForHexString(hex).value()); }
    QString boxText(const char* name) { return control<QLineEdit>(name)->text(); }
};

TEST_F(WindowExchange, SendWritesTheFrameWithItsCrcAndLogsIt)
{
    window->SendCommand("01 03 00 1E 00 01");

    ASSERT_EQ(sio.writes.size(), 1u);
    EXPECT_EQ(sio.writes[0], (ByteArray{0x01, 0x03, 0x00, 0x1E, 0x00, 0x01, 0xE4, 0x0C}));
    EXPECT_EQ(newEntries(), "发送: \r\n01 03 00 1E 00 01 E4 0C\r\n");
    EXPECT_TRUE(notifier.messages.empty());
}

TEST_F(WindowExchange, SendOnAClosedPortWarnsAndWritesNothing)
{
    button("cmdClosePort").click();

    window->SendCommand("01 03 00 1E 00 01");

    EXPECT_TRUE(sio.writes.empty());
    EXPECT_EQ(window->monitorText(), InitialMonitorText);
    ASSERT_EQ(notifier.messages.size(), 1u);
    EXPECT_EQ(notifier.messages[0].text, "串口未打开!");
    EXPECT_EQ(notifier.messages[0].title, AppInfo::ApplicationTitle());
    EXPECT_EQ(notifier.messages[0].icon, Notifier::Icon::Information);
}

TEST_F(WindowExchange, ARequestTextThatIsNoFrameIsRefused)
{
    for (const char* text : {"", "01 03 0G", "01  03 00 1E", "01 03 100"}) {
        SCOPED_TRACE(text);
        notifier.messages.clear();
        window->SendCommand(text);
        EXPECT_EQ(notifier.messages.size(), 1u);
    }
    EXPECT_TRUE(sio.writes.empty());
    EXPECT_EQ(window->monitorText(), InitialMonitorText);
}

// What becomes of bytes that arrive while the window waits for an ordinary reply.
struct ReplyCase {
    const char* name;
    const char* bytes;
    const char* logged; // the monitor's new entries
};

class Replies : public WindowExchange, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(Replies, AreLoggedOnlyWhenTheirCrcHolds)
{
    arrive(GetParam().bytes);
    clock.advance(1000);

    EXPECT_EQ(newEntries(), QString::fromUtf8(GetParam().logged));
    EXPECT_EQ(window->oComm()->DataLen(), 0) << "the bytes were taken from the port";
    EXPECT_TRUE(notifier.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, Replies,
                         ::testing::Values(ReplyCase{"GoodReply", "01 03 02 00 01 79 84",
                                                     "接收: \r\n01 03 02 00 01 79 84\r\n"},
                                           ReplyCase{"LastByteChanged", "01 03 02 00 01 79 85", ""},
                                           ReplyCase{"CrcBytesSwapped", "01 03 02 00 01 84 79", ""},
                                           ReplyCase{"SingleStrayByte", "01", ""}, ReplyCase{"TwoBytes", "FF FF", ""},
                                           ReplyCase{"ThreeBytesWithGoodCrc", "01 7E 80", "接收: \r\n01 7E 80\r\n"}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(WindowExchange, AReplyIsProcessedTheReplyDelayAfterTheLineFellSilent)
{
    arrive("01 03 02 00 01 79 84");
    // Read at the first 50 ms poll; more than 100 ms of silence is seen at the poll of 200 ms.
    clock.advance(200);
    ASSERT_TRUE(window->Timer1().isActive());
    clock.advance(frmMain::ReplyDelayMs - 1);
    EXPECT_EQ(newEntries(), "");
    clock.advance(1);
    EXPECT_EQ(newEntries(), "接收: \r\n01 03 02 00 01 79 84\r\n");
    EXPECT_FALSE(window->Timer1().isActive());
}

TEST_F(WindowExchange, AReplyInTwoPartsIsProcessedOnceAsOneFrame)
{
    clock.schedule(10, [this] { arrive("01 03 02"); });
    clock.schedule(210, [this] { arrive("00 01 79 84"); });

    // The first part is read at the poll of 50 ms and ends at the poll of 200 ms.
    clock.advance(200);
    ASSERT_TRUE(window->Timer1().isActive());
    // The second part is read at 250 ms and ends at the poll of 400 ms, which restarts the wait.
    clock.advance(200 + frmMain::ReplyDelayMs - 1);
    EXPECT_EQ(newEntries(), "");
    clock.advance(1);
    EXPECT_EQ(newEntries(), "接收: \r\n01 03 02 00 01 79 84\r\n");
    clock.advance(2000);
    EXPECT_EQ(newEntries(), "接收: \r\n01 03 02 00 01 79 84\r\n");
}

// A port scan leaves Timer1 at an interval of its own; a reply still waits the full delay.
TEST_F(WindowExchange, TheReplyDelayDoesNotDependOnTheIntervalAScanLeft)
{
    window->Timer1().setInterval(10);
    arrive("01 03 02 00 01 79 84");

    clock.advance(200 + frmMain::ReplyDelayMs - 1);
    EXPECT_EQ(newEntries(), "");
    clock.advance(1);
    EXPECT_EQ(newEntries(), "接收: \r\n01 03 02 00 01 79 84\r\n");
}

TEST_F(WindowExchange, DuringAScanRepliesStayInThePortObject)
{
    // As the scan's button does it.
    window->ReplyKind = -1;
    window->exchange()->suspend();
    arrive("01 03 02 00 01 79 84");
    clock.advance(1000);

    EXPECT_FALSE(window->Timer1().isActive());
    EXPECT_EQ(window->oComm()->DataLen(), 7);
    EXPECT_EQ(newEntries(), "");

    // A tick of the timer (started by the scan) only stops it.
    window->Timer1().start();
    clock.advance(frmMain::ReplyDelayMs);
    EXPECT_FALSE(window->Timer1().isActive());
    EXPECT_EQ(window->oComm()->DataLen(), 7);
    EXPECT_EQ(newEntries(), "");
}

// "设备温度 读取", then "CH1读取" before the first reply has begun: both replies are 7 bytes alike.
// Each box shows its own value, or nothing when one reply is missing; never the other's.
TEST_F(WindowExchange, TwoReadsOnTheLineTogetherFillEachItsOwnBox)
{
    const ByteArray moduleReply = WithCrc("01 03 02 01 36"); // 31.0
    const ByteArray ch1Reply = WithCrc("01 03 02 00 EB");    // 23.5
    ByteArray both = moduleReply;
    both.insert(both.end(), ch1Reply.begin(), ch1Reply.end());
    const struct {
        const char* name;
        ByteArray arriving;
        QString device, ch1;
        // clang-format off
    } cases[] = {
        {"both replies in one frame", both, "31.0", "23.5"},
        {"the module's reply missing", ch1Reply, " ", " "}, // emptied by the presses
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        control<QLineEdit>("Slaveaddr")->setText("1");
        button("Command37").click();
        clock.advance(5);
        button("Command41").click();
        clock.advance(10);
        sio.feed(c.arriving);
        clock.advance(2000);

        EXPECT_EQ(boxText("device_Temp"), c.device);
        EXPECT_EQ(boxText("PT_T1"), c.ch1);
    }
}

TEST_F(WindowExchange, AButtonsRequestGoesOutAndItsReplyIsDecodedIntoItsBox)
{
    control<QLineEdit>("Slaveaddr")->setText("1");
    window->performButtonAction(Device::Command20(window->currentControlValues()));

    EXPECT_EQ(window->ReplyKind, Device::rkStationAddr);
    EXPECT_EQ(boxText("fhGPRSaddr"), " ");
    ASSERT_EQ(sio.writes.size(), 1u);
    EXPECT_EQ(sio.writes[0], (ByteArray{0x01, 0x03, 0x00, 0x1E, 0x00, 0x01, 0xE4, 0x0C}));

    arrive("01 03 02 01 02 38 15");
    clock.advance(1000);

    EXPECT_EQ(boxText("fhGPRSaddr"), "2");
    EXPECT_EQ(newEntries(), "发送: \r\n01 03 00 1E 00 01 E4 0C\r\n接收: \r\n01 03 02 01 02 38 15\r\n");
}

TEST_F(WindowExchange, AStationAddressThatIsNoWholeNumberIsRefusedAndNothingSent)
{
    for (const char* station : {"", " ", "abc", "1.5", "-1", "0x10"}) {
        SCOPED_TRACE(station);
        notifier.messages.clear();
        control<QLineEdit>("Slaveaddr")->setText(station);
        window->performButtonAction(Device::Command20(window->currentControlValues()));

        ASSERT_EQ(notifier.messages.size(), 1u);
        EXPECT_FALSE(notifier.messages[0].text.isEmpty());
        EXPECT_EQ(notifier.messages[0].title, AppInfo::ApplicationTitle());
        EXPECT_EQ(window->ReplyKind, Device::rkNone);
        EXPECT_EQ(boxText("fhGPRSaddr"), "");
    }
    EXPECT_TRUE(sio.writes.empty());
    EXPECT_EQ(window->monitorText(), InitialMonitorText);
}

// A reply under the kind of the request, decoded into the window: what the decoder reads from the
// window (the resolution check box, the reset code of the settings) and how each change is applied.
struct DecodeCase {
    const char* name;
    std::int32_t replyKind;
    const char* request;         // without CRC, sent with replyKind
    bool hundredths;             // temp_High when the reply is decoded
    const char* storedResetCode; // [Module] ResetCode, or none
    ByteArray reply;
    const char* control; // a box (its text) or a list (its entry); none: the message shown
    const char* expected;
    bool logged = true;
};

class Decoding : public WindowExchange, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(Decoding, PutsTheValueIntoItsControl)
{
    const DecodeCase& c = GetParam();
    if (c.storedResetCode)
        settings().setValue("Module/ResetCode", c.storedResetCode);
    window->ReplyKind = c.replyKind;
    window->SendCommand(c.request);
    control<QCheckBox>("temp_High")->setChecked(c.hundredths);

    sio.feed(c.reply);
    clock.advance(1000);

    const QString expected = QString::fromUtf8(c.expected);
    if (!c.control) {
        EXPECT_EQ(notifier.texts(), (expected.isEmpty() ? QStringList{} : QStringList{expected}));
    } else if (auto* list = window->control<QComboBox>(QString::fromLatin1(c.control))) {
        EXPECT_EQ(list->currentText(), expected);
    } else {
        EXPECT_EQ(boxText(c.control), expected);
    }
    EXPECT_EQ(newEntries().contains("接收: \r\n"), c.logged);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Decoding,
    // clang-format off
    ::testing::Values(
        DecodeCase{"StationAddress", Device::rkStationAddr, "01 03 00 1E 00 01", false, nullptr,
                   WithCrc("01 03 02 01 02"), "fhGPRSaddr", "2"},
        DecodeCase{"StationAddressWithBadCrc", Device::rkStationAddr, "01 03 00 1E 00 01", false, nullptr,
                   GetByteArrForHexString("01 03 02 01 02 38 16").value(), "fhGPRSaddr", "", false},
        DecodeCase{"BaudCodeSelectsItsEntry", Device::rkBaud, "01 03 00 1F 00 01", false, nullptr,
                   WithCrc("01 03 02 00 0B"), "bt", "115200"},
        DecodeCase{"BaudCode43000EndsAt9600", Device::rkBaud, "01 03 00 1F 00 01", false, nullptr,
                   WithCrc("01 03 02 00 08"), "bt", "9600"},
        DecodeCase{"TemperatureInHundredthsWhileChecked", Device::rkTempCh1, "01 03 02 A8 00 02", true, nullptr,
                   WithCrc("01 03 04 00 00 09 C4"), "PT_T1", "25.00"},
        DecodeCase{"TemperatureInTenthsWhileUnchecked", Device::rkTempCh1, "01 03 02 A8 00 02", false, nullptr,
                   WithCrc("01 03 04 00 00 09 C4"), "PT_T1", "0.0"},
        DecodeCase{"ResetConfirmedWithTheStoredCode", Device::rkResetComm, "01 06 01 09 12 34", false, "0x1234",
                   WithCrc("01 06 01 09 12 34"), nullptr, "复位成功"},
        DecodeCase{"ResetEchoOfAnotherCode", Device::rkResetComm, "01 06 01 09 12 34", false, "0x1234",
                   WithCrc("01 06 01 09 AA 55"), nullptr, ""},
        // A reply from another station is logged but fills no box.
        DecodeCase{"ReplyOfAnotherStation", Device::rkStationAddr, "01 03 00 1E 00 01", false, nullptr,
                   WithCrc("02 03 02 01 02"), "fhGPRSaddr", ""}),
    // clang-format on
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(WindowExchange, AnExceptionReplyIsLoggedWithWhatItMeans)
{
    window->ReplyKind = Device::rkStationAddr;
    window->SendCommand("01 03 00 1E 00 01");
    sio.feed(WithCrc("01 83 02"));
    clock.advance(1000);

    EXPECT_EQ(newEntries(), "发送: \r\n01 03 00 1E 00 01 E4 0C\r\n接收: \r\n01 83 02 C0 F1\r\n"
                            "异常应答: 功能码 03, 异常码 02 (非法数据地址)\r\n");
}

TEST_F(WindowExchange, TheModuleBaudListNeverKeepsARateThePcCannotUse)
{
    QComboBox& bt = list("bt");
    for (const auto& [picked, shown] : {std::pair{8, "9600"}, std::pair{9, "9600"}, std::pair{11, "115200"}}) {
        bt.setCurrentIndex(picked);
        EXPECT_EQ(bt.currentText(), shown) << picked;
    }
}

TEST_F(WindowExchange, ClearLeavesOneSpaceThatTheNextEntryFollows)
{
    button("Command23").click();
    EXPECT_EQ(window->monitorText(), " ");

    window->SendCommand("01 03 00 1E 00 01");

    EXPECT_EQ(window->monitorText(), " 发送: \r\n01 03 00 1E 00 01 E4 0C\r\n");
    // Line for line as the text reads: the entry's CR LF breaks become the editor's lines.
    QStringList lines;
    for (QTextBlock block = monitor().document()->begin(); block.isValid(); block = block.next())
        lines << block.text();
    EXPECT_EQ(lines, (QStringList{" 发送: ", "01 03 00 1E 00 01 E4 0C", ""}));
}

TEST_F(WindowExchange, TheMonitorDropsItsOldestLinesAndShowsTheNewest)
{
    window->show();
    const int entries = MonitorPane::MaxLines + 10;
    for (int i = 0; i < entries; ++i)
        window->AddMonitorLine(QStringLiteral("line %1").arg(i));

    const QStringList lines = window->monitorText().split(QStringLiteral("\r\n"));
    EXPECT_LE(lines.size(), MonitorPane::MaxLines);
    EXPECT_FALSE(lines.contains(QStringLiteral("本软件不支持43000波特率")));
    EXPECT_EQ(lines.at(lines.size() - 2), QStringLiteral("line %1").arg(entries - 1));
    EXPECT_EQ(lines.at(lines.size() - 3), QStringLiteral("line %1").arg(entries - 2));

    EXPECT_TRUE(monitor().textCursor().atEnd());
    const QTextBlock newest = monitor().document()->findBlockByNumber(monitor().document()->blockCount() - 2);
    ASSERT_EQ(newest.text(), QStringLiteral("line %1").arg(entries - 1));
    EXPECT_TRUE(monitor().viewport()->rect().contains(monitor().cursorRect(QTextCursor(newest))))
        << "the newest entry is in view";
}

// ID "读取", then within the reply's processing time offset "读取" with no channel: the refused
// press sets ReplyKind, but the ID's reply is still decoded as the ID.
TEST_F(WindowExchange, ARefusedPressDoesNotSteerTheReplyOfTheRequestBefore)
{
    control<QLineEdit>("Slaveaddr")->setText("1");
    control<QLineEdit>("TM_User_revise")->setText("1.0");
    button("Command29").click();
    sio.feed(WithCrc("01 03 02 3A 7C"));
    clock.advance(250);
    button("Command11").click();
    ASSERT_EQ(notifier.texts(), QStringList{"请先选择通道"});
    EXPECT_EQ(window->ReplyKind, Device::rkOffset);
    clock.advance(1000);

    EXPECT_EQ(boxText("random_ID"), "14972");
    EXPECT_EQ(boxText("TM_User_revise"), "");
}

// What the exchange drops or cannot use shows in the status line, in the window's language.
TEST_F(WindowExchange, TheStatusLineNamesAFrameThatIsDroppedOrDoesNotFit)
{
    const struct {
        const char* reply; // as it arrives, CRC included
        const char* status;
        // clang-format off
    } cases[] = {
        {"01 03 02 00 05 78 48", "校验错误, 已丢弃 7 字节: 01 03 02 …"},
        {"02 03 02 00 05 3C 47", "应答与请求不符 (站地址不符), 未显示: 02 03 02 …"},
        {"01 03 02 00 05 78 47 00 11 22 33 44 55 66 77 88", "应答后的 9 字节已丢弃: 00 11 22 …"},
        {"FF FF FF FF 01 03 02 00 05 78 47", "应答前的 4 字节已丢弃: FF FF FF …"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        window->SendCommand("01 03 00 1E 00 01");
        arrive(c.reply);
        clock.advance(1000);
        EXPECT_EQ(control<QLabel>("lblStatus")->text(), QString::fromUtf8(c.status));
    }
}

} // namespace
