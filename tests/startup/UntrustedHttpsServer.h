#pragma once
// An https server on 127.0.0.1 whose certificate (made here, for 127.0.0.1, signed by itself) no
// authority vouches for: every file under /dl/ answers "from an unknown server". A downloader
// must refuse it. Linux only (OpenSSL and cpp-httplib); the Windows tests reach the one the
// download fixture runs (DownloadServerMain.cpp).
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <thread>

class UntrustedHttpsServer {
 public:
  UntrustedHttpsServer() : key_(EVP_RSA_gen(2048)), cert_(X509_new()) {
    ASN1_INTEGER_set(X509_get_serialNumber(cert_), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert_), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert_), 24 * 3600);
    X509_set_pubkey(cert_, key_);
    X509_NAME* name = X509_get_subject_name(cert_);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    X509_set_issuer_name(cert_, name);
    X509_sign(cert_, key_, EVP_sha256());
    server_ = std::make_unique<httplib::SSLServer>(cert_, key_);
    server_->Get(R"(/dl/.*)", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("from an unknown server", "application/octet-stream");
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::yield();
  }
  ~UntrustedHttpsServer() {
    server_->stop();
    thread_.join();
    X509_free(cert_);
    EVP_PKEY_free(key_);
  }
  UntrustedHttpsServer(const UntrustedHttpsServer&) = delete;
  UntrustedHttpsServer& operator=(const UntrustedHttpsServer&) = delete;

  int port() const { return port_; }

 private:
  EVP_PKEY* key_;
  X509* cert_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
};
