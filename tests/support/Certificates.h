#ifndef CERTIFICATES_H
#define CERTIFICATES_H

// Throwaway certificates for TLS tests, made with openssl in a fresh
// directory that is removed at destruction: a CA (ca.pem) and, signed by it,
// server.p12 and client.p12, each a PKCS#12 file with its key, its
// certificate and the CA, protected by the password.

#include <Files.h>

#include <map>
#include <string>
#include <vector>

// Properties by name: the same type as Ice::PropertyDict in either mapping,
// so that a program of either can use them.
using Properties = std::map<std::string, std::string>;

class Certificates
{
public:
    // Throws std::runtime_error, with openssl's own messages, if making them fails.
    explicit Certificates(const std::string& password = "hello-test");

    Certificates(const Certificates&) = delete;
    Certificates& operator=(const Certificates&) = delete;

    std::string dir() const { return _dir.path(); }
    std::string password() const { return _password; }

    // IceSSL with server.p12, requiring a certificate from every client.
    Properties serverProperties() const;
    // IceSSL with client.p12.
    Properties clientProperties() const;
    // IceSSL trusting the CA but with no certificate of its own.
    Properties clientPropertiesWithoutCertificate() const;

    // Copies ca.pem, server.p12 and client.p12 into that directory.
    void copyTo(const std::string& directory) const;

private:
    void openssl(const std::vector<std::string>& args) const;
    void makeSigned(const std::string& name, int serial) const;

    ScratchDir _dir;
    std::string _password;
};

// The properties as the text of a property file.
std::string configText(const Properties&);

#endif
