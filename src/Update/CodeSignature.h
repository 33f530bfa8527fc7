#pragma once
// The check that a downloaded installer comes from the expected publisher: a detached
// CMS signature verified with OpenSSL against the system's trust store (plus an extra
// anchor from the settings), a signer carrying the code-signing usage and the expected
// organisation in its subject.
#include <string>

typedef struct x509_store_st X509_STORE;  // as OpenSSL declares it

// Adds the certificates of a PEM file to AStore; false when none could be read.
bool AddTrustAnchorFile(X509_STORE* AStore, const std::string& AFile);

// True when ASignatureFile (DER) is a valid detached signature over the bytes of AFile
// whose every signer chains to a trusted root, carries extendedKeyUsage codeSigning
// and has exactly one subject organisation, equal to APublisher. An empty APublisher
// refuses every file. On false AError says why, in a fixed English text.
bool VerifyInstallerSignature(const std::string& AFile, const std::string& ASignatureFile,
                              const std::string& APublisher, const std::string& ACAFile, std::string& AError);
