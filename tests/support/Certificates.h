#ifndef CERTIFICATES_H
#define CERTIFICATES_H

// Throwaway certificates for TLS tests, made with openssl in a fresh
// directory that is removed at destruction: a CA (ca.pem) and, signed by it,
// server.p12 and client.p12, each a PKCS#12 file with its key, its
// certificate and the CA, protected by the password.

#include <Gui.h>

#include <Ice/PropertiesAdmin.h>

#include <string>
#include <vector>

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
    Ice::PropertyDict serverProperties() const;
    // IceSSL with client.p12.
    Ice::PropertyDict clientProperties() const;
    // IceSSL trusting the CA but with no certificate of its own.
    Ice::PropertyDict clientPropertiesWithoutCertificate() const;

    // Copies ca.pem, server.p12 and client.p12 into that directory.
    void copyTo(const std::string& directory) const;

private:
    void openssl(const std::vector<std::string>& args) const;
    void makeSigned(const std::string& name, int serial) const;

    ScratchDir _dir;
    std::string _password;
};

// The properties as the text of a property file.
std::string configText(const Ice::PropertyDict&);

#endif
