// The proxy settings as read from segmora.ini, the configuration path, and the Basic credential's
// base64 form. The dialogue and the password question run end to end (tests/cli).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "cddb/proxy_config.h"
#include "support/files.h"

namespace {

// Each encoding is checked twice: as a view with its length, and for the zero that has to stand
// right behind it.
TEST(Base64Test, EncodesLikeTheStandard)
{
    // The inputs leave every remainder modulo 3, so two, one and no padding characters all occur:
    // "f" gives "Zg==", "fo" gives "Zm8=" and "foo" gives "Zm9v". The bytes ff fe 00 must give
    // "//4A": high bytes count as unsigned and a zero byte does not end the input, which is why
    // that std::string is built with its length.
    struct Case {
        std::string bytes;
        const char* encoded;
    } cases[] = {
        {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},           {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"tester:", "dGVzdGVyOg=="},
        {std::string("\xff\xfe\x00", 3), "//4A"}, {"Aladdin:open sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
    };
    for (const Case& test : cases) {
        SecretText encoded = base64_encode(reinterpret_cast<const unsigned char*>(test.bytes.data()), test.bytes.size());
        EXPECT_EQ(encoded.view(), test.encoded) << test.bytes;
        EXPECT_EQ(encoded.data()[encoded.size()], '\0');
    }
}

// Restores an environment variable when the test step ends.
class ScopedVariable {
public:
    // A null value unsets the variable, while "" sets it to nothing. The name is kept as a pointer
    // and has to outlive the object; the value is needed during the call alone.
    ScopedVariable(const char* name, const char* value) : name_(name)
    {
        // The old value is copied before setenv runs, because the pointer from getenv may not stay
        // valid once the variable changes.
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (had_)
            old_ = old;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedVariable()
    {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    // Tells a variable that was unset from one that was empty, so that the destructor brings back
    // the right one of the two.
    bool had_ = false;
    std::string old_;
};

TEST(ProxyConfigPathTest, FollowsTheConfigurationFolderOfTheUser)
{
    ScopedVariable home("HOME", "/home/someone");
    {
        ScopedVariable config("XDG_CONFIG_HOME", "/elsewhere/conf");
        EXPECT_EQ(proxy_config_path(), "/elsewhere/conf/segmora/segmora.ini");
    }
    // Unset, empty and relative values are all passed over in favour of .config below HOME.
    for (const char* ignored : {static_cast<const char*>(nullptr), "", "relative/conf"}) {
        ScopedVariable config("XDG_CONFIG_HOME", ignored);
        EXPECT_EQ(proxy_config_path(), "/home/someone/.config/segmora/segmora.ini");
    }
    // From here on the variables stay set until the test ends. They are restored in reverse order,
    // so long_home first puts back the unset HOME that no_home left, and home puts back the first
    // value last.
    ScopedVariable config("XDG_CONFIG_HOME", nullptr);
    ScopedVariable no_home("HOME", nullptr);
    EXPECT_EQ(proxy_config_path(), "");
    // The home has 1011 characters and "/.config/segmora/segmora.ini" adds 28. A path of 1039
    // characters has to come back empty, not cut.
    ScopedVariable long_home("HOME", ("/" + std::string(1010, 'h')).c_str());
    EXPECT_EQ(proxy_config_path(), "");
}

struct ConfigCase {
    const char* name;
    std::string content;
    bool use_proxy;
    std::string host;  // empty: the database host
    int port;          // 0: the direct search port
    const char* credential;  // none: nullptr
};

// Files that need no question: the settings each gives.
TEST(ReadProxyConfigTest, SettingsFromTheFile)
{
    // Both variables set what a direct connection uses, so the cases without a proxy expect
    // db.example and 8080.
    ScopedVariable database("SEGMORA_DATABASE_HOST", "db.example");
    ScopedVariable http("SEGMORA_HTTP_PORT", "8080");
    const std::string long_host(300, 'h');
    const ConfigCase cases[] = {
        {"empty file", "", false, "", 0, nullptr},
        {"proxy", "PROXYADDR=proxy.example\nPROXYPORT=3128\n", true, "proxy.example", 3128, nullptr},
        {"CRLF lines", "PROXYADDR=proxy.example\r\nPROXYPORT=3128\r\n", true, "proxy.example", 3128, nullptr},
        {"no final newline", "PROXYADDR=proxy.example\nPROXYPORT=3128", true, "proxy.example", 3128, nullptr},
        {"auth 0", "PROXYADDR=p\nPROXYPORT=3128\nPROXYAUTH=0\nc2VjcmV0\n", true, "p", 3128, nullptr},
        {"line 3 other", "PROXYADDR=p\nPROXYPORT=3128\nSOMETHING=1\nc2VjcmV0\n", true, "p", 3128, nullptr},
        {"saved credential", "PROXYADDR=p\nPROXYPORT=3128\nPROXYAUTH=1\nc2VjcmV0\n", true, "p", 3128, "c2VjcmV0"},
        {"saved credential CRLF", "PROXYADDR=p\r\nPROXYPORT=3128\r\nPROXYAUTH=1\r\nc2VjcmV0\r\n", true, "p", 3128,
         "c2VjcmV0"},
        {"first line other", "PROXY=p\nPROXYPORT=3128\n", false, "", 0, nullptr},
        {"no second line", "PROXYADDR=p\n", false, "", 0, nullptr},
        {"second line other", "PROXYADDR=p\nPORT=3128\n", false, "", 0, nullptr},
        {"port without =", "PROXYADDR=p\nPROXYPORT 3128\n", false, "", 0, nullptr},
        {"port not a number", "PROXYADDR=p\nPROXYPORT=abc\n", true, "p", 0, nullptr},
        {"port beyond int", "PROXYADDR=p\nPROXYPORT=99999999999999999999\n", true, "p", 2147483647, nullptr},
        {"host cut to 255", "PROXYADDR=" + long_host + "\nPROXYPORT=1\n", true, long_host.substr(0, 255), 1, nullptr},
    };
    // This input holds no answers. A case that asked a question would not return
    // proxy_settings_ok, as the next test shows.
    DialogueInput no_answers = dialogue_from(nullptr);
    for (const ConfigCase& test : cases) {
        SCOPED_TRACE(test.name);
        // The file is handed over with its position behind the written text, so the settings are
        // found only if read_proxy_config goes back to the start.
        FileOwner file(tmpfile());
        ASSERT_TRUE(file);
        std::fwrite(test.content.data(), 1, test.content.size(), file.get());
        ProxySettings settings;
        testing::internal::CaptureStderr();
        EXPECT_EQ(read_proxy_config(file.get(), no_answers, settings), proxy_settings_ok);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(settings.use_proxy, test.use_proxy ? 1 : 0);
        EXPECT_STREQ(settings.host.data(), test.host.empty() ? "db.example" : test.host.c_str());
        // Port 0 stands for the direct port just where no proxy is used: "empty file" expects
        // 8080, but "port not a number" expects a real 0.
        EXPECT_EQ(settings.port, test.port == 0 && !test.use_proxy ? 8080 : test.port);
        if (test.credential == nullptr) {
            EXPECT_TRUE(settings.credential.empty());
        } else {
            EXPECT_EQ(settings.credential.view(), test.credential);
        }
        // The message is built from the port of the case, so "port beyond int" has to report
        // 2147483647 as well.
        const std::string using_proxy =
            "Using Proxy: " + std::string(settings.host.data()) + " on Port " + std::to_string(test.port) + "\n";
        EXPECT_EQ(err, test.use_proxy ? using_proxy : "");
    }

    // A null file counts as no configuration and gives the direct connection, like an empty file.
    ProxySettings direct;
    EXPECT_EQ(read_proxy_config(nullptr, no_answers, direct), proxy_settings_ok);
    EXPECT_EQ(direct.use_proxy, 0);
    EXPECT_STREQ(direct.host.data(), "db.example");
}

// PROXYAUTH=1 without a saved credential asks for it; answers that end there end the query.
TEST(ReadProxyConfigTest, UnsavedCredentialWithoutAnswersEnds)
{
    FileOwner file(tmpfile());
    std::fputs("PROXYADDR=p\nPROXYPORT=3128\nPROXYAUTH=1\n", file.get());
    DialogueInput no_answers = dialogue_from(nullptr);
    ProxySettings settings;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(read_proxy_config(file.get(), no_answers, settings), proxy_input_ended);
    // This ends the capture of stderr and drops its text; the question is expected on stdout.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Username: ");
    EXPECT_TRUE(settings.credential.empty());
}

// A hand-written credential longer than any the dialogue makes is cut, so that the requests that
// carry it keep within their buffer.
TEST(ReadProxyConfigTest, LongCredentialIsCut)
{
    FileOwner file(tmpfile());
    const std::string credential(1000, 'Q');
    std::fprintf(file.get(), "PROXYADDR=p\nPROXYPORT=3128\nPROXYAUTH=1\n%s\n", credential.c_str());
    DialogueInput no_answers = dialogue_from(nullptr);
    ProxySettings settings;
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_proxy_config(file.get(), no_answers, settings), proxy_settings_ok);
    testing::internal::GetCapturedStderr();
    // substr would return all 1000 characters if max_credential_length were that large, so the
    // test shows a cut only while the limit is below 1000.
    EXPECT_EQ(settings.credential.view(), credential.substr(0, max_credential_length));
}

}  // namespace
