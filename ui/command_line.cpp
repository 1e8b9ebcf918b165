// Reading the command line before anything needs a display.

#include "ui/command_line.h"

#include "version/version.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <vector>

namespace {

// Turns the argument list into a CommandLine that names one action, and builds the usage and
// version texts. One option table feeds both the parser and the usage, so an entry added there is
// accepted and listed, but has an effect only once parse_command_line or read_folder asks for it.
// Parsing drops the options meant for Qt, then settles help, version, errors, folder and backup in
// that order. It only records the folder; enter_collection_folder is the separate step that
// changes the working directory.
struct OptionEntry {
    QStringList names;
    QString value_name; // empty for a switch
    QString description;
};

const QString kBackup = QStringLiteral("backup");
const QString kDir = QStringLiteral("dir");
const QString kUserData = QStringLiteral("user-data");
const QString kVersion = QStringLiteral("version");
const QString kHelp = QStringLiteral("help");

// The program's options, in the order the usage lists them.
std::vector<OptionEntry> option_entries() {
    return {
        {{kDir},
         QStringLiteral("FOLDER"),
         QStringLiteral("コレクションを FOLDER/data に置きます（FOLDER がなければ作ります）。")},
        {{kUserData},
         QString(),
         QStringLiteral("コレクションをユーザーのデータフォルダー（%1/data）に置きます。"
                        "アプリケーションメニューからの起動はこれを使います。")
             .arg(user_data_folder())},
        {{kBackup},
         QStringLiteral("FILE"),
         QStringLiteral("コレクション（データベースと画像）のバックアップを FILE に作成して確かめ、"
                        "ウィンドウを開かずに終了します。")},
        {{QStringLiteral("v"), kVersion},
         QString(),
         QStringLiteral("バージョンを表示して終了します。")},
        {{QStringLiteral("h"), QStringLiteral("?"), kHelp},
         QString(),
         QStringLiteral("このヘルプを表示して終了します。")},
    };
}

// Options that QGuiApplication, QApplication and the X11 platform read themselves, with one
// or two leading dashes.
const QStringList kQtOptionsWithValue = {
    QStringLiteral("platform"),        QStringLiteral("platformpluginpath"),
    QStringLiteral("platformtheme"),   QStringLiteral("plugin"),
    QStringLiteral("qwindowgeometry"), QStringLiteral("qwindowicon"),
    QStringLiteral("qwindowtitle"),    QStringLiteral("session"),
    QStringLiteral("display"),         QStringLiteral("geometry"),
    QStringLiteral("title"),           QStringLiteral("name"),
    QStringLiteral("visual"),          QStringLiteral("style"),
    QStringLiteral("stylesheet"),
};
// These take no value, so only the argument itself is dropped.
const QStringList kQtSwitches = {QStringLiteral("reverse"), QStringLiteral("widgetcount"),
                                 QStringLiteral("sync"), QStringLiteral("nograb"),
                                 QStringLiteral("dograb")};
const QStringList kQtOptionsWithJoinedValue = {
    QStringLiteral("style="), QStringLiteral("stylesheet="), QStringLiteral("qmljsdebugger=")};

// "-name" for "-name" and "--name"; empty for anything that is not an option.
QString single_dash_name(const QString& argument) {
    // A bare "--" fails this test and would come out of the next one as "-"; without_qt_options
    // deals with that argument before it calls here.
    if (argument.startsWith(QLatin1String("--")) && argument.size() > 2)
        return argument.mid(2);
    if (argument.startsWith(QLatin1Char('-')) && argument.size() > 1)
        return argument.mid(1);
    return QString();
}

// Drops what the Qt application object reads, so the parser does not report it as unknown. The
// entry at index 0 is the program name and always stays, as the parser skips the first entry. For
// example, corvane -style fusion --dir x becomes corvane --dir x.
QStringList without_qt_options(const QStringList& arguments) {
    QStringList kept;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // Everything after "--" is positional to the parser, so the rest is copied as it is, even
        // where it looks like a Qt option.
        if (argument == QLatin1String("--")) {
            kept += arguments.mid(i);
            break;
        }
        const QString name = single_dash_name(argument);
        // When such an option comes last there is no value to skip; it is then kept and left for
        // the parser to judge.
        if (i > 0 && kQtOptionsWithValue.contains(name) && i + 1 < arguments.size()) {
            ++i; // the option's value
            continue;
        }
        // Here the value sits in the same argument, as in -style=fusion, so a prefix test is
        // enough and no further argument is skipped.
        const bool joined =
            std::any_of(kQtOptionsWithJoinedValue.begin(), kQtOptionsWithJoinedValue.end(),
                        [&](const QString& prefix) { return name.startsWith(prefix); });
        if (i > 0 && (kQtSwitches.contains(name) || joined))
            continue;
        kept << argument;
    }
    return kept;
}

CommandLine refused(const QString& problem) {
    CommandLine line;
    line.action = CommandLine::Action::Refuse;
    line.problem = problem;
    return line;
}

// The reason the parser gave up, in our own words.
QString parse_problem(const QCommandLineParser& parser, const QStringList& arguments) {
    if (!parser.unknownOptionNames().isEmpty()) {
        QStringList names;
        for (const QString& name : parser.unknownOptionNames())
            names << (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
        return QStringLiteral("不明なオプションです: %1").arg(names.join(QStringLiteral(", ")));
    }
    // A value can only be missing when its option is the last argument. Calling last() needs a
    // non-empty list, which parse_command_line ensures by returning early.
    for (const QString& option : {kBackup, kDir})
        if (arguments.last() == QStringLiteral("--") + option)
            return QStringLiteral("--%1 の後に値を指定してください。").arg(option);
    return QStringLiteral("コマンドラインを解釈できません: %1").arg(parser.errorText());
}

// Reads the folder options into line; returns the problem when they contradict each other.
std::optional<QString> read_folder(const QCommandLineParser& parser, CommandLine& line) {
    if (parser.isSet(kDir) && parser.isSet(kUserData))
        return QStringLiteral("--dir と --user-data は同時に指定できません。");
    if (parser.isSet(kDir)) {
        line.folder = parser.value(kDir);
        // An empty value, as from --dir=, must be refused here, because an empty folder in the
        // result means the working directory.
        if (line.folder.isEmpty())
            return QStringLiteral("--dir にはコレクションを置くフォルダーを指定してください。");
    } else if (parser.isSet(kUserData)) {
        line.folder = user_data_folder();
        if (line.folder.isEmpty())
            return QStringLiteral(
                "ユーザーのデータフォルダーが分かりません。--dir でフォルダーを指定してください。");
    }
    return std::nullopt;
}

} // namespace

CommandLine parse_command_line(const QStringList& arguments) {
    QCommandLineParser parser;
    // An empty value name makes the parser treat the option as a switch.
    for (const OptionEntry& option : option_entries())
        parser.addOption(QCommandLineOption(option.names, option.description, option.value_name));
    const QStringList ours = without_qt_options(arguments);
    if (ours.isEmpty())
        return CommandLine{};
    // parse() only reports failure, where process() would print a message and exit by itself. The
    // caller thus decides how to show the problem.
    const bool parsed = parser.parse(ours);
    // Help and version win over everything else, as in most programs.
    if (parsed && parser.isSet(kHelp))
        return CommandLine{CommandLine::Action::ShowHelp, {}, {}, {}};
    if (parsed && parser.isSet(kVersion))
        return CommandLine{CommandLine::Action::ShowVersion, {}, {}, {}};
    // Checked after help and version, which count only in a command line that parsed: --help
    // beside an unknown option ends here as a refusal.
    if (!parsed)
        return refused(parse_problem(parser, ours));
    if (!parser.positionalArguments().isEmpty())
        return refused(QStringLiteral("不明な引数です: %1")
                           .arg(parser.positionalArguments().join(QLatin1Char(' '))));

    CommandLine line;
    if (const auto problem = read_folder(parser, line))
        return refused(*problem);
    if (parser.isSet(kBackup)) {
        line.action = CommandLine::Action::Backup;
        line.backup_file = parser.value(kBackup);
        if (line.backup_file.isEmpty())
            return refused(QStringLiteral(
                "--backup にはバックアップを書き込むファイルの名前を指定してください。"));
        // Must happen before the folder is entered. Started in /home/u with --dir /srv/c --backup
        // b.bak, the file becomes /home/u/b.bak and not /srv/c/b.bak.
        if (!line.folder.isEmpty())
            line.backup_file = QFileInfo(line.backup_file).absoluteFilePath();
    }
    return line;
}

QString usage_text() {
    QString text = QStringLiteral("使い方: corvane [オプション]\n"
                                  "Corvane: 抱き枕カバーのコレクションを管理します。\n"
                                  "オプションがなければ、コレクションは作業フォルダーの data "
                                  "フォルダーにあります。\n\nオプション:\n");
    for (const OptionEntry& option : option_entries()) {
        QStringList names;
        for (const QString& name : option.names)
            names << (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
        QString head = names.join(QStringLiteral(", "));
        if (!option.value_name.isEmpty())
            head += QStringLiteral(" <%1>").arg(option.value_name);
        // Both values go into one arg() call, which fills the places in a single pass; with
        // chained calls, a "%1" or "%2" inside the first value would be replaced by the second.
        text += QStringLiteral("  %1\n      %2\n").arg(head, option.description);
    }
    return text;
}

QString version_text() {
    return QStringLiteral("Corvane %1").arg(get_latest_version());
}

// The result can be empty when no location is known; read_folder turns that into a refusal.
QString user_data_folder() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

// The folder must exist before it can be entered. mkpath also succeeds for a folder that is
// already there, so setCurrent is what finds one that cannot be entered. The change holds for the
// whole process: relative paths resolve against this folder from then on.
std::optional<QString> enter_collection_folder(const QString& folder) {
    if (!QDir().mkpath(folder))
        return QStringLiteral("フォルダーを作成できません: %1").arg(folder);
    if (!QDir::setCurrent(folder))
        return QStringLiteral("フォルダーに移れません: %1").arg(folder);
    return std::nullopt;
}
