#include <CommandLine.h>
#include <Notice.h>

#include <Ice/Ice.h>

#include <QCommandLineParser>
#include <QStringList>

#include <iostream>
#include <set>
#include <string>

namespace
{

const char* const programName = "hello_client";

const char* const description =
    "A desktop client that calls one remote Demo::Hello object over ZeroC Ice without\n"
    "its window ever waiting on the network.\n"
    "\n"
    "It reads the Ice property file \"config\" in its working directory. The object\n"
    "it calls is the property Hello.Proxy, a stringified proxy, for example\n"
    "  Hello.Proxy=hello:tcp -h 127.0.0.1 -p 10000\n"
    "These options on the command line win over the file\n"
    "  --Hello.Proxy=PROXY      the object to call\n"
    "  --Hello.User=NAME        the user name the Glacier2 login dialog starts with\n"
    "  --Ice.NAME=VALUE         any Ice property, e.g. --Ice.Trace.Network=2;\n"
    "                           also --IceSSL.*, --IceGrid.* and Ice's other prefixes\n"
    "  --Ice.Config=FILE        another property file, read after \"config\"\n"
    "Qt's own options, such as -platform NAME, -display DISPLAY or -style STYLE,\n"
    "are taken by the toolkit.";

// The toolkit's own options that take a value, and those that do not, as
// QGuiApplication, QApplication and the xcb platform take them from argv.
const std::set<std::string> qtOptionsWithValue = {
    "-platform", "-platformpluginpath", "-platformtheme", "-plugin", "-qwindowgeometry", "-geometry",
    "-qwindowtitle", "-title", "-qwindowicon", "-icon", "-display", "-name", "-visual", "-style",
    "-stylesheet", "-session", "-qmljsdebugger"};
const std::set<std::string> qtFlags = {"-reverse", "-testability", "-nograb", "-dograb", "-widgetcount"};

// Qt's options, one or two words each, taken off the line: Qt accepts
// "--name" for "-name", and "-name=value" for some.
Ice::StringSeq
withoutQtOptions(const Ice::StringSeq& args)
{
    Ice::StringSeq rest;
    for(size_t i = 0; i < args.size(); ++i)
    {
        std::string name = args[i];
        if(name.compare(0, 2, "--") == 0)
        {
            name.erase(0, 1);
        }
        const std::string::size_type equals = name.find('=');
        if(i > 0 && equals != std::string::npos && qtOptionsWithValue.count(name.substr(0, equals)))
        {
            continue;
        }
        if(i > 0 && qtOptionsWithValue.count(name))
        {
            ++i;
            continue;
        }
        if(i > 0 && qtFlags.count(name))
        {
            continue;
        }
        rest.push_back(args[i]);
    }
    return rest;
}

QStringList
arguments(int argc, char* argv[])
{
    QStringList list;
    for(int i = 0; i < argc; ++i)
    {
        list << QString::fromLocal8Bit(argv[i]);
    }
    return list;
}

// -help and -version, as Qt programs spell their options, are single words.
void
defineOptions(QCommandLineParser& parser)
{
    parser.setApplicationDescription(QString::fromUtf8(description));
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOption(QCommandLineOption({"h", "help"}, "Show this help and exit."));
    parser.addOption(QCommandLineOption({"v", "version"}, "Show the version and exit."));
}

}

std::optional<int>
answerInformationalOptions(int argc, char* argv[])
{
    QCommandLineParser parser;
    defineOptions(parser);
    // Everything else on the line is the toolkit's or Ice's: not judged here.
    parser.parse(arguments(argc, argv));
    if(parser.isSet("help"))
    {
        std::string help = parser.helpText().toStdString();
        // Without an application object, Qt cannot name the program.
        const std::string placeholder = "<executable_name>";
        if(std::string::size_type at = help.find(placeholder); at != std::string::npos)
        {
            help.replace(at, placeholder.size(), programName);
        }
        std::cout << help;
        return 0;
    }
    if(parser.isSet("version"))
    {
        std::cout << programName << " " << HELLO_VERSION << "\n" << versionNotice << std::flush;
        return 0;
    }
    return std::nullopt;
}

std::optional<int>
rejectUnknownArguments(int argc, char* argv[])
{
    // What Ice takes from the line, on a scratch property set: the real one
    // is made at start-up, after "config".
    Ice::StringSeq rest;
    try
    {
        Ice::PropertiesPtr scratch = Ice::createProperties();
        rest = scratch->parseIceCommandLineOptions(Ice::argsToStringSeq(argc, argv));
        rest = scratch->parseCommandLineOptions("Hello", rest);
        rest = withoutQtOptions(rest);
    }
    catch(const IceUtil::Exception&)
    {
        return std::nullopt; // start-up reports it, in its box
    }
    if(rest.size() > 1)
    {
        std::cerr << programName << ": unknown argument '" << rest[1] << "' (see " << programName << " --help)"
                  << std::endl;
        return 2;
    }
    return std::nullopt;
}
