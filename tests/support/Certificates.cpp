#include <Certificates.h>
#include <Child.h>

#include <filesystem>
#include <stdexcept>

using namespace std::chrono_literals;

namespace
{

const char* const curve = "ec_paramgen_curve:prime256v1";
const char* const days = "7";

Properties
iceSSL(const std::string& dir, const std::string& password)
{
    return {{"Ice.Plugin.IceSSL", "IceSSL:createIceSSL"},
            {"IceSSL.DefaultDir", dir},
            {"IceSSL.CAs", "ca.pem"},
            {"IceSSL.Password", password}};
}

}

Certificates::Certificates(const std::string& password) :
    _password(password)
{
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", curve, "-noenc", "-keyout", "ca.key", "-out", "ca.pem",
             "-days", days, "-subj", "/CN=Hello test CA"});
    _dir.write("leaf.ext", "subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth,clientAuth\n");
    makeSigned("server", 2);
    makeSigned("client", 3);
}

void
Certificates::makeSigned(const std::string& name, int serial) const
{
    openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", curve, "-noenc", "-keyout", name + ".key", "-out",
             name + ".csr", "-subj", "/CN=" + name});
    openssl({"x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-set_serial",
             std::to_string(serial), "-days", days, "-extfile", "leaf.ext", "-out", name + ".pem"});
    openssl({"pkcs12", "-export", "-in", name + ".pem", "-inkey", name + ".key", "-certfile", "ca.pem", "-name", name,
             "-passout", "pass:" + _password, "-out", name + ".p12"});
}

void
Certificates::openssl(const std::vector<std::string>& args) const
{
    const std::string log = _dir.path() + "/openssl.log";
    std::filesystem::remove(log);
    std::vector<std::string> argv = {"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    Child tool(argv, log, {}, _dir.path());
    if(!tool.wait(60s))
    {
        throw std::runtime_error("openssl " + args[0] + " did not finish within 60 s");
    }
    if(tool.exitCode() == 127)
    {
        throw std::runtime_error("cannot run openssl (scripts/install-deps installs it)");
    }
    if(tool.exitCode() != 0)
    {
        throw std::runtime_error("openssl " + args[0] + " failed with status " + std::to_string(tool.exitCode()) +
                                 ":\n" + readFile(log));
    }
}

Properties
Certificates::serverProperties() const
{
    Properties p = iceSSL(_dir.path(), _password);
    p["IceSSL.CertFile"] = "server.p12";
    p["IceSSL.VerifyPeer"] = "2";
    return p;
}

Properties
Certificates::clientProperties() const
{
    Properties p = iceSSL(_dir.path(), _password);
    p["IceSSL.CertFile"] = "client.p12";
    return p;
}

Properties
Certificates::clientPropertiesWithoutCertificate() const
{
    return iceSSL(_dir.path(), _password);
}

void
Certificates::copyTo(const std::string& directory) const
{
    std::filesystem::create_directories(directory);
    for(const char* file : {"ca.pem", "server.p12", "client.p12"})
    {
        std::filesystem::copy_file(_dir.path() + "/" + file, directory + "/" + file,
                                   std::filesystem::copy_options::overwrite_existing);
    }
}

std::string
configText(const Properties& properties)
{
    std::string text;
    for(const auto& p : properties)
    {
        text += p.first + "=" + p.second + "\n";
    }
    return text;
}
