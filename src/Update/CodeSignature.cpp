/*
 * Checks a downloaded installer against its detached DER CMS signature. The store is filled from
 * the system's default paths plus an optional extra anchor file, CMS_verify runs over the file's
 * bytes, and then each signer certificate must state code-signing extended key usage and carry
 * exactly one subject organisation equal to the configured publisher. Every refusal goes through
 * Refuse, which sets the message and empties OpenSSL's per-thread error queue, while TOwned frees
 * the OpenSSL objects on every return path. AddTrustAnchorFile also serves the callback that
 * extends the store for HTTPS connections.
 */
#include "Update/CodeSignature.h"

#include <memory>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace {

// The overload is picked by pointer type, so one deleter serves every TOwned.
struct TOpenSSLFree {
  void operator()(BIO* p) const noexcept { BIO_free(p); }
  void operator()(CMS_ContentInfo* p) const noexcept { CMS_ContentInfo_free(p); }
  void operator()(X509_STORE* p) const noexcept { X509_STORE_free(p); }
  void operator()(STACK_OF(X509)* p) const noexcept { sk_X509_free(p); }  // the certificates stay the CMS's
  void operator()(unsigned char* p) const noexcept { OPENSSL_free(p); }
};
template <class T>
using TOwned = std::unique_ptr<T, TOpenSSLFree>;

// The one subject organisation of ACert; false when it has none or several.
bool SubjectOrganisation(X509* ACert, std::string& AOrg) {
  X509_NAME* subject = X509_get_subject_name(ACert);
  const int at = X509_NAME_get_index_by_NID(subject, NID_organizationName, -1);
  // The second search starts after the first match, so any later organisation entry makes the
  // lookup fail.
  if (at < 0 || X509_NAME_get_index_by_NID(subject, NID_organizationName, at) >= 0) return false;
  unsigned char* utf8 = nullptr;
  // ASN1_STRING_to_UTF8 allocates the buffer, and owned frees it after the copy.
  const int len = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at)));
  if (len < 0) return false;
  TOwned<unsigned char> owned(utf8);
  AOrg.assign(reinterpret_cast<const char*>(utf8), size_t(len));
  return true;
}

bool IsCodeSigning(X509* ACert) {
  // Without the extension OpenSSL reports every usage; the usage must be stated.
  return (X509_get_extension_flags(ACert) & EXFLAG_XKUSAGE) != 0 &&
         (X509_get_extended_key_usage(ACert) & XKU_CODE_SIGN) != 0;
}

bool Refuse(std::string& AError, std::string AWhy) {
  ERR_clear_error();  // OpenSSL's queue is per thread; leave nothing for the next call
  AError = std::move(AWhy);
  return false;
}

}  // namespace

bool AddTrustAnchorFile(X509_STORE* AStore, const std::string& AFile) {
  // The error queue is cleared whether or not the file loaded.
  const bool ok = X509_STORE_load_file(AStore, AFile.c_str()) == 1;
  ERR_clear_error();
  return ok;
}

bool VerifyInstallerSignature(const std::string& AFile, const std::string& ASignatureFile,
                              const std::string& APublisher, const std::string& ACAFile, std::string& AError) {
  AError.clear();
  // An empty publisher is refused first, so an empty organisation entry can never count as a
  // match.
  if (APublisher.empty()) return Refuse(AError, "No installer publisher is configured (UpdatePublisher).");
  TOwned<BIO> sigFile(BIO_new_file(ASignatureFile.c_str(), "rb"));
  if (!sigFile) return Refuse(AError, "The installer has no signature.");
  TOwned<CMS_ContentInfo> cms(d2i_CMS_bio(sigFile.get(), nullptr));
  if (!cms) return Refuse(AError, "The installer's signature cannot be read.");

  TOwned<X509_STORE> store(X509_STORE_new());
  // The system's default certificate locations form the base that an extra anchor only adds to.
  if (!store || X509_STORE_set_default_paths(store.get()) != 1)
    return Refuse(AError, "The system's certificate store cannot be opened.");
  if (!ACAFile.empty() && !AddTrustAnchorFile(store.get(), ACAFile))
    return Refuse(AError, "The trust anchor file cannot be read: " + ACAFile);
  // OpenSSL 3.0 knows no code-signing purpose and CMS would otherwise ask for S/MIME:
  // any purpose here, and the code-signing usage checked below.
  X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);

  TOwned<BIO> content(BIO_new_file(AFile.c_str(), "rb"));
  if (!content) return Refuse(AError, "The installer cannot be read.");
  // The installer is passed as detached content. CMS_BINARY keeps its bytes from any line-ending
  // translation, which would change what is hashed.
  if (CMS_verify(cms.get(), nullptr, store.get(), content.get(), nullptr, CMS_BINARY) != 1)
    return Refuse(AError, "The installer's signature is not valid.");

  TOwned<STACK_OF(X509)> signers(CMS_get0_signers(cms.get()));
  if (!signers || sk_X509_num(signers.get()) < 1) return Refuse(AError, "The installer's signature has no signer.");
  // Every signer must pass, so one signer that fails refuses the whole signature.
  for (int i = 0; i < sk_X509_num(signers.get()); ++i) {
    X509* signer = sk_X509_value(signers.get(), i);
    if (!IsCodeSigning(signer)) return Refuse(AError, "The installer's signer is not a code-signing certificate.");
    std::string org;
    if (!SubjectOrganisation(signer, org) || org != APublisher)
      return Refuse(AError, "The installer is not signed by " + APublisher + ".");
  }
  ERR_clear_error();
  return true;
}
