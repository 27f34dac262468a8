/*
 * Checks that QtTranslations::InstallChinese turns the texts of Qt's own widgets Chinese. The
 * first test writes small catalogues into a temporary folder, so it runs without Qt's
 * translations; the second uses the installed ones and is skipped where they are missing. Widgets
 * are made after the installation, since they take their texts then. Translators act on the whole
 * application, so each test must remove its own before the next one starts.
 */
#include "ui/QtTranslations.h"
#include "ui/MonitorPane.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtEndian>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <utility>

namespace {

// A translation catalogue as Qt reads it (.qm): the magic, a table of the messages' hashes with
// their offsets, and the messages, each its translation (UTF-16), source text and context.
QByteArray Catalogue(const std::map<std::pair<QByteArray, QByteArray>, QString>& messages)
{
    // The format stores its numbers with the high byte first, whatever the machine's own order.
    const auto be32 = [](QByteArray& out, quint32 v) {
        char bytes[4];
        qToBigEndian(v, bytes);
        out.append(bytes, 4);
    };
    // This must give the same value as Qt's own hash, or the lookup misses the message. It covers
    // the source text alone, as these messages have no disambiguating comment. For "OK", 0x4F is
    // shifted to 0x4F0 and 0x4B added, which gives 0x53B.
    const auto hash = [](const QByteArray& text) {
        quint32 h = 0;
        for (const char c : text) {
            h = (h << 4) + static_cast<uchar>(c);
            const quint32 g = h & 0xf0000000;
            // The top four bits are folded into bits 4 to 7 and then cleared, so h stays below
            // 2^28 and the next shift loses nothing.
            if (g)
                h ^= g >> 24;
            h &= ~g;
        }
        return h ? h : 1;
    };
    QByteArray records;
    // Qt searches the table by halves, so it must be sorted by hash. A multimap also keeps two
    // messages whose hashes are equal, such as one source text in two contexts.
    std::multimap<quint32, quint32> offsets;
    for (const auto& [key, translation] : messages) {
        const auto& [context, source] = key;
        // Taken before anything is appended, so the offset points at the record's first byte,
        // counted from the start of the messages.
        offsets.emplace(hash(source), static_cast<quint32>(records.size()));
        records.append('\x03'); // translation
        // The length is in bytes, not characters: 4 for "确定".
        be32(records, static_cast<quint32>(translation.size() * 2));
        for (const QChar c : translation) {
            records.append(static_cast<char>(c.unicode() >> 8));
            records.append(static_cast<char>(c.unicode() & 0xff));
        }
        records.append('\x06'); // source text
        be32(records, static_cast<quint32>(source.size()));
        records.append(source);
        records.append('\x07'); // context
        be32(records, static_cast<quint32>(context.size()));
        records.append(context);
        records.append('\x01'); // end
    }
    QByteArray hashes;
    for (const auto& [h, offset] : offsets) {
        be32(hashes, h);
        be32(hashes, offset);
    }
    QByteArray qm = QByteArray::fromHex("3cb86418caef9c95cd211cbf60a1bddd");
    // A section is a tag byte, a four-byte length and its content. The hashes take 8 bytes a
    // message, so two messages give a length of 16.
    qm.append('\x42');
    be32(qm, static_cast<quint32>(hashes.size()));
    qm.append(hashes);
    qm.append('\x69');
    be32(qm, static_cast<quint32>(records.size()));
    qm.append(records);
    return qm;
}

// A short write counts as failure. The file closes on return, so the catalogue is complete on disk
// when the caller installs it.
bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Whether the text holds a Chinese character.
bool IsChinese(const QString& text)
{
    // One character from U+4E00 to U+9FFF is enough, so a label with a Latin shortcut such as
    // "复制(&C)" passes.
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF; });
}

QStringList StandardMenuTexts(MonitorPane& pane)
{
    // The caller owns the menu Qt creates; the texts are copied out before it is deleted.
    std::unique_ptr<QMenu> menu(pane.createStandardContextMenu());
    QStringList texts;
    for (const QAction* action : menu->actions()) {
        // Separators have no text and would fail a check that each entry is Chinese.
        if (!action->isSeparator())
            texts << action->text();
    }
    return texts;
}

// Qt's translators installed by a test go with it.
class QtTranslationsTest : public ::testing::Test {
protected:
    // Finds the translators as children of the application, so it relies on InstallChinese giving
    // them that parent. Deleting a translator also takes it out of use.
    void TearDown() override { qDeleteAll(qApp->findChildren<QTranslator*>()); }
    QTemporaryDir folder;
};

} // namespace

// Chinese whatever the system's language: the catalogue of zh_CN is taken, and no other.
TEST_F(QtTranslationsTest, InstallsTheChineseCatalogueOfTheFolder)
{
    ASSERT_TRUE(WriteFile(folder.filePath("qtbase_de.qm"), Catalogue({{{"QPlatformTheme", "OK"}, "OK (de)"}})));
    EXPECT_FALSE(QtTranslations::InstallChinese(*qApp, folder.path())) << "another language only";
    // The refused German catalogue must leave no trace: the source text comes back untranslated.
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "OK"), "OK");

    ASSERT_TRUE(
        WriteFile(folder.filePath("qtbase_zh_CN.qm"),
                  Catalogue({{{"QPlatformTheme", "OK"}, "确定"}, {{"QWidgetTextControl", "&Copy"}, "复制(&C)"}})));
    ASSERT_TRUE(QtTranslations::InstallChinese(*qApp, folder.path()));
    QMessageBox box(QMessageBox::Information, "t", "x", QMessageBox::Ok);
    EXPECT_EQ(box.button(QMessageBox::Ok)->text(), "确定");
    MonitorPane pane;
    pane.setMonitorText("01 03");
    pane.selectAll();
    // The tab separates the label from the shortcut Qt shows beside it, so the match needs the
    // whole label.
    EXPECT_FALSE(StandardMenuTexts(pane).filter("复制(&C)\t").isEmpty())
        << StandardMenuTexts(pane).join('|').toStdString();
}

// With Qt's own catalogue installed (qt6-translations-l10n), what the user reads of Qt is Chinese.
TEST_F(QtTranslationsTest, QtsOwnCatalogueMakesItsDialogsAndMenusChinese)
{
    if (!QFile::exists(QDir(QtTranslations::Folder()).filePath("qtbase_zh_CN.qm")))
        GTEST_SKIP() << "Qt's translations are not installed in " << QtTranslations::Folder().toStdString();
    ASSERT_TRUE(QtTranslations::InstallChinese(*qApp));

    QMessageBox box(QMessageBox::Information, "t", "x", QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_TRUE(IsChinese(box.button(QMessageBox::Ok)->text())) << box.button(QMessageBox::Ok)->text().toStdString();
    EXPECT_TRUE(IsChinese(box.button(QMessageBox::Cancel)->text()));

    MonitorPane pane;
    pane.setMonitorText("01 03");
    pane.selectAll();
    for (const QString& text : StandardMenuTexts(pane))
        EXPECT_TRUE(IsChinese(text)) << text.toStdString();

    QFileDialog dialog(nullptr, "t", folder.path());
    // A native dialog would have no QPushButton children to look at.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    QStringList english;
    for (const QPushButton* button : dialog.findChildren<QPushButton*>()) {
        // The dialog is never shown, so isVisible() would be false for each button and the check
        // would pass on nothing. isVisibleTo asks whether the button would show with the dialog;
        // buttons with only an icon are passed over.
        if (button->isVisibleTo(&dialog) && !button->text().isEmpty() && !IsChinese(button->text()))
            english << button->text();
    }
    EXPECT_TRUE(english.isEmpty()) << english.join('|').toStdString();
}
