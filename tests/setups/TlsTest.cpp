// The TLS set-up: the bundled server with examples/tls-server.config, which
// requires a client certificate, and the client with examples/tls.config.

#include <Certificates.h>
#include <Setups.h>

#include <gtest/gtest.h>

namespace
{

// The port both examples use, replaced by the one the server gets.
const int examplePort = 10001;

struct TlsCase
{
    const char* name;
    std::vector<std::string> args;
    // In the "Error" box; none: Hello reaches the server.
    const char* failure;
};

void
PrintTo(const TlsCase& c, std::ostream* os)
{
    *os << c.name;
}

class Tls : public ::testing::TestWithParam<TlsCase>
{
};

}

TEST_P(Tls, HelloThroughTheRouter)
{
    const TlsCase& c = GetParam();
    // Made with the examples' password, so that they stand as they are.
    Certificates certificates(exampleProperty("tls.config", "IceSSL.Password"));
    ASSERT_EQ(certificates.password(), exampleProperty("tls-server.config", "IceSSL.Password"));

    ScratchDir serverDir;
    certificates.copyTo(serverDir.path() + "/certs");
    // Port 0: the system chooses.
    BundledServer server(serverDir, withPort(example("tls-server.config"), examplePort, 0));
    ASSERT_NE(std::string::npos, server.proxy().find(":ssl ")) << server.proxy();

    ClientSetup setup(withPort(example("tls.config"), examplePort, server.port()));
    setup.prepare = [&](const std::string& dir) { certificates.copyTo(dir + "/certs"); };
    setup.args = c.args;
    checkHello(setup, server, c.failure);
}

INSTANTIATE_TEST_SUITE_P(Setups, Tls,
                         ::testing::Values(TlsCase{"WithItsCertificate", {}, ""},
                                           // The certificate taken out, as a user would on the command line.
                                           TlsCase{"WithoutCertificate", {"--IceSSL.CertFile="},
                                                   "refused the secure connection (the TLS handshake failed); it may "
                                                   "need a client certificate.\n\n"
                                                   "src/IceSSL/OpenSSLTransceiverI.cpp"}),
                         [](const ::testing::TestParamInfo<TlsCase>& info) { return std::string(info.param.name); });
