#include "lib/zvbase/payapi/payapi.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <gtest/gtest.h>

#include "lib/helpers/hash.h"
#include "lib/zvbase/servicestub/servicestub.h"

namespace lib::zvbase::payapi {
namespace {

namespace errors = lib::log::errors;
using eventmodel::decimal::FromString;
using servicestub::Answer;
using servicestub::Recorded;
using servicestub::SettingsScope;
using servicestub::Stub;

using PrivateKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

PrivateKey rsaKey(unsigned bits) { return PrivateKey(EVP_RSA_gen(bits), EVP_PKEY_free); }

// The public half of a key as "PUBLIC KEY" PEM.
std::string publicPEM(EVP_PKEY* key) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_PUBKEY(bio.get(), key);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, std::size_t(n));
}

// Each 256-byte block decrypted on its own with the private key, the plaintexts joined.
std::string decryptBlocks(EVP_PKEY* key, std::string_view sealed) {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key, nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY_decrypt_init(ctx.get());
    EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING);
    EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha256());
    EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256());
    const std::size_t k = std::size_t(EVP_PKEY_get_size(key));
    std::string out;
    for (std::size_t at = 0; at < sealed.size(); at += k) {
        unsigned char plain[512];
        std::size_t n = sizeof plain;
        if (EVP_PKEY_decrypt(ctx.get(), plain, &n, reinterpret_cast<const unsigned char*>(sealed.data() + at), k) <=
            0) {
            ADD_FAILURE() << "block at " << at << " does not decrypt";
            return {};
        }
        out.append(reinterpret_cast<char*>(plain), n);
    }
    return out;
}

std::string upperMD5(const std::string& s) {
    std::string d = helpers::GetMD5Hash(s);
    for (char& c : d) c = char(std::toupper(static_cast<unsigned char>(c)));
    return d;
}

// The query value of key in a recorded target ("?" required), still percent-encoded; "<absent>" when not sent.
std::string query(const Recorded& r, std::string_view key) {
    std::string_view q = r.target;
    q.remove_prefix(q.find('?') + 1);
    while (!q.empty()) {
        std::string_view pair = q.substr(0, q.find('&'));
        q.remove_prefix(std::min(q.size(), pair.size() + 1));
        if (pair.substr(0, pair.find('=')) == key) return std::string(pair.substr(pair.find('=') + 1));
    }
    return "<absent>";
}

class Payment : public ::testing::Test {
protected:
    std::mutex mu;
    Answer answer{200, "[]"};
    Stub stub{[this](const Recorded&) {
        std::lock_guard lock(mu);
        return answer;
    }};
    SettingsScope settings{[this](Settings& s) {
        s.Payment = stub.AsService("payment service");
        s.PaymentSaltA = "tsA1";
        s.PaymentSaltB = "test-salt-B2";
    }};
    void answerWith(Answer a) {
        std::lock_guard lock(mu);
        answer = std::move(a);
    }
};

TEST(MethodMask, Table) {
    struct Case {
        std::vector<std::int64_t> methods;
        std::string mask;
    };
    for (const Case& c : {Case{{1, 3}, "1010"}, Case{{3, 1}, "1010"}, Case{{2}, "010"}, Case{{}, ""},
                          Case{{2, 2}, "010"}, Case{{0, -4, 2}, "010"}, Case{{-1}, ""}, Case{{5}, "000010"}}) {
        EXPECT_EQ(methodMask(c.methods), c.mask) << c.mask;
    }
}

TEST_F(Payment, MethodsQueryAndTokens) {
    answerWith({200, R"([{"ID":3,"Name":"Card","EntryFee":12.5,"KB":1,"Currency":"EUR"}])"});
    struct Case {
        std::string amount, sent, tokenAmount;
    };
    for (const Case& c :
         {Case{"-5", "-5", "0"}, Case{"12.5", "12.5", "12.5"}, Case{"10", "10", "10"}, Case{"0.05", "0.05", "0.05"}}) {
        stub.Clear();
        auto methods = NewPublicAPI().Methods(17, *FromString(c.amount), {3, 1}, "d tok", 4711, 2, "EUR", 9);
        ASSERT_TRUE(methods) << methods.error().Text();
        ASSERT_EQ(methods->size(), 1u);
        EXPECT_EQ((*methods)[0].ID, 3);
        EXPECT_EQ((*methods)[0].EntryFee.ToString(), "12.5");
        const Recorded r = stub.Requests().at(0);
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.target.substr(0, r.target.find('?')), "/methods");
        EXPECT_EQ(query(r, "amount"), c.sent);
        EXPECT_EQ(query(r, "eventID"), "17");
        EXPECT_EQ(query(r, "methods"), "1010");
        EXPECT_EQ(query(r, "op"), "true");
        EXPECT_EQ(query(r, "dataToken"), "d+tok");
        EXPECT_EQ(query(r, "custNo"), "4711");
        EXPECT_EQ(query(r, "regs"), "2");
        EXPECT_EQ(query(r, "currency"), "EUR");
        EXPECT_EQ(query(r, "changeID"), "9");
        EXPECT_EQ(query(r, "entryFeeToken"), upperMD5(c.tokenAmount + "test-salt-B2" + "17"));
        EXPECT_EQ(query(r, "psToken"), upperMD5("17tsA111010EUR"));
        EXPECT_TRUE(r.body.empty());
    }
    stub.Clear();
    ASSERT_TRUE(NewPublicAPI().Methods(1, {}, {}, "", 0, 0, "", 0));
    EXPECT_EQ(query(stub.Requests().at(0), "methods"), "");  // sent, empty
    EXPECT_EQ(query(stub.Requests().at(0), "psToken"), upperMD5("1tsA11"));
}

TEST_F(Payment, MissingSaltFailsBeforeSending) {
    SettingsScope noSalt([](Settings& s) { s.PaymentSaltA.clear(); });
    auto r = NewPublicAPI().Methods(1, {}, {1}, "", 0, 0, "EUR", 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "payment salt A not configured");
    EXPECT_TRUE(stub.Requests().empty());
}

TEST_F(Payment, FinishSumCapture) {
    answerWith({200, R"({"PaymentToken":"pt","PmID":4,"DataToken":"dt"})"});
    auto fin = NewPublicAPI().Finish("pp", "a&b", "https://x.example/r?q=1");
    ASSERT_TRUE(fin) << fin.error().Text();
    EXPECT_EQ(fin->PmID, 4);
    EXPECT_EQ(stub.Requests().at(0).target,
              "/finish?authToken=a%26b&ppToken=pp&url=https%3A%2F%2Fx.example%2Fr%3Fq%3D1");

    answerWith({200, " 12.25\n"});
    auto sum = NewPublicAPI().Sum(5, {1, 2}, "abc");
    ASSERT_TRUE(sum) << sum.error().Text();
    EXPECT_EQ(sum->ToString(), "12.25");
    EXPECT_EQ(stub.Requests().at(1).target, "/sum?eventID=5&eventMD5=abc&pids=1%2C2");
    ASSERT_TRUE(NewPublicAPI().Sum(5, {}, ""));
    EXPECT_EQ(stub.Requests().at(2).target, "/sum?eventID=5&eventMD5=&pids=");

    answerWith({200, R"({"AddFields":{"Club":"Paid"},"OPJSONs":["{}"]})"});
    auto cap = NewPublicAPI().Capture2("d", "p", {});
    ASSERT_TRUE(cap) << cap.error().Text();
    EXPECT_EQ(cap->AddFields->at("Club").toString(), "Paid");
    EXPECT_EQ(stub.Requests().at(3).target, "/capture2?changePIDs=&dataToken=d&paymentToken=p");
    for (const auto& r : stub.Requests()) EXPECT_EQ(r.method, "GET");
}

TEST_F(Payment, ErrorsPassedOn) {
    struct Case {
        Answer answer;
        std::string text;
        std::int64_t code;
    };
    for (const Case& c :
         {Case{{402, R"({"Error":"card declined"})"}, "card declined", 402}, Case{{500, "down"}, "down", 500}}) {
        answerWith(c.answer);
        auto r = NewPublicAPI().Capture2("d", "p", {1});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().Text(), c.text);
        EXPECT_EQ(errors::No(r.error()), c.code);
        auto s = NewPublicAPI().Sum(1, {1}, "");
        ASSERT_FALSE(s);
        EXPECT_EQ(errors::No(s.error()), c.code);
    }
    answerWith({200, "{"});
    EXPECT_FALSE(NewPublicAPI().Finish("a", "b", "c"));
    answerWith({200, "\"x\""});
    EXPECT_FALSE(NewPublicAPI().Sum(1, {}, ""));
    // A caller's own address wins over the setting.
    Stub other([](const Recorded&) { return Answer{200, "[]"}; });
    ASSERT_TRUE(NewPublicAPI({genapi::WithServer(other.URL())}).Methods(1, {}, {}, "", 0, 0, "", 0));
    EXPECT_EQ(other.Requests().size(), 1u);
}

TEST(Encryption, ChunksRoundTrip) {
    PrivateKey key = rsaKey(2048);
    auto pub = parseRsaPublicKeyFromPemStr(publicPEM(key.get()));
    ASSERT_TRUE(pub) << pub.error().Text();
    struct Case {
        std::size_t n, sealed;
    };
    for (const Case& c : {Case{0, 0}, Case{1, 256}, Case{190, 256}, Case{191, 512}, Case{380, 512}, Case{381, 768}}) {
        std::string data(c.n, '\0');
        for (std::size_t i = 0; i < c.n; ++i) data[i] = char(i * 7 + 3);
        auto sealed = encryptOAEP(EVP_sha256(), *pub, data, "");
        ASSERT_TRUE(sealed) << sealed.error().Text();
        EXPECT_EQ(sealed->size(), c.sealed) << c.n;
        EXPECT_EQ(decryptBlocks(key.get(), *sealed), data) << c.n;
    }
    auto a = encryptOAEP(EVP_sha256(), *pub, "same", "");
    auto b = encryptOAEP(EVP_sha256(), *pub, "same", "");
    EXPECT_NE(*a, *b);
}

TEST(Encryption, KeyFromSettings) {
    PrivateKey key = rsaKey(2048);
    {
        SettingsScope unset([](Settings& s) { s.PaymentPublicKey.clear(); });
        EXPECT_FALSE(LoadPublicKey());  // the start goes on
        auto r = EncryptToBase64("x");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().Text(), "payment service key not configured");
    }
    SettingsScope set([&](Settings& s) { s.PaymentPublicKey = publicPEM(key.get()); });
    ASSERT_FALSE(LoadPublicKey());
    const std::string data(400, 'z');
    auto text = EncryptToBase64(data);
    ASSERT_TRUE(text) << text.error().Text();
    EXPECT_EQ(text->size(), 768u / 3 * 4);
    auto bytes = helpers::DecodeBase64(*text);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(decryptBlocks(key.get(), *bytes), data);
    auto empty = EncryptToBase64("");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, "");
}

TEST(Encryption, KeyErrors) {
    PrivateKey rsa = rsaKey(2048);
    std::string pem = publicPEM(rsa.get());
    std::string relabelled = pem;
    for (std::string_view from : {"BEGIN PUBLIC KEY", "END PUBLIC KEY"}) {
        std::string to(from);
        to.replace(to.find("PUBLIC KEY"), 10, "WHATEVER");
        relabelled.replace(relabelled.find(from), from.size(), to);
    }
    PrivateKey ec(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free);
    PrivateKey small = rsaKey(512);
    std::string broken = pem;
    broken[broken.find('\n') + 10] = broken[broken.find('\n') + 10] == 'A' ? 'B' : 'A';
    struct Case {
        std::string name, pem, error;  // "" error: accepted
    };
    for (const Case& c : {Case{"label not checked", "junk before\n" + relabelled, ""},
                          Case{"no block", "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEA",
                               "failed to parse PEM block containing the key"},
                          Case{"empty", "", "failed to parse PEM block containing the key"},
                          Case{"not RSA", publicPEM(ec.get()), "Key type is not RSA"},
                          Case{"too small", publicPEM(small.get()), "RSA key of 512 bits is too small"},
                          Case{"not DER", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n", "*"}}) {
        auto r = parseRsaPublicKeyFromPemStr(c.pem);
        if (c.error.empty()) {
            EXPECT_TRUE(r) << c.name << ": " << r.error().Text();
            continue;
        }
        ASSERT_FALSE(r) << c.name;
        EXPECT_FALSE(r.error().Text().empty()) << c.name;
        if (c.error != "*") {
            EXPECT_EQ(r.error().Text(), c.error) << c.name;
        }
        EXPECT_EQ(errors::No(r.error()), 500) << c.name;
    }
    // A key that cannot be read stops the start, and Encrypt does not fall back to another.
    SettingsScope bad([](Settings& s) { s.PaymentPublicKey = "no key here"; });
    Error err = LoadPublicKey();
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), "failed to parse PEM block containing the key");
    EXPECT_FALSE(Encrypt("x"));
}

}  // namespace
}  // namespace lib::zvbase::payapi
