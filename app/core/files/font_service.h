#pragma once

#include "core/files/font_record.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

// Imported TrueType/OpenType fonts: copied into documents/fonts and registered with Qt at run
// time. Records keep the "custom_…" family the app gives them; Qt registers a font under the
// family inside the file, so resolveFamily() maps one to the other when a font is built.
class FontService {
public:
    // Throws FileSystemError("字体文件不存在") for a missing file,
    // FontFormatError("只支持 ttf / otf 字体文件") for any other extension, and FontFormatError
    // for a file that is not a whole font or larger than kMaxSavedFontBytes; nothing is copied then.
    static QCoro::Task<FontRecord> importFont(QString path);
    static QCoro::Task<QList<FontRecord>> listImported();
    // Registers the record's font when its file exists in the fonts folder and is no larger
    // than kMaxSavedFontBytes; never throws.
    static QCoro::Task<void> loadSavedFont(FontRecord record);
    // Larger than any real font file, CJK ones included.
    static constexpr qint64 kMaxSavedFontBytes = 64 * 1024 * 1024;

    // The family Qt knows a registered "custom_…" family by; any other family unchanged.
    static QString resolveFamily(const QString& family);
    // The name to show for a record: the family Qt found inside its file once it is registered,
    // else the record's own label (records stored before labels carried the family name).
    static QString displayName(const FontRecord& record);
    // The first family Qt reads from the font file at `path`, or an empty text when it reads
    // none; a file not registered yet is loaded only for the question.
    static QString familyInFile(const QString& path);

    static QString fontsDir();
    // Every character but ASCII letters and digits, "_", "-" and CJK ideographs becomes "_".
    static QString cleanName(const QString& name);
    // Registers the file's bytes under `family`; throws when Qt does not accept them.
    static void registerFont(const QString& family, const QString& path);
    // Forgets every font registered so far, as a fresh start of the program would (tests of
    // what a restart shows).
    static void unregisterAll();
};
