// kestrio-sign: makes a signer's key pair, signs a Kestrio.app bundle (writes its Signature.json)
// and verifies one strictly, optionally against a signer's public key.

#include "Kestrio/Updater/BundleSignature.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace kestrio;

// Exit status when the command line was understood but the work failed: an unusable key file, a
// refused bundle or a caught exception.
constexpr int exitRefused = 1;
// Kept apart from exitRefused so a script can tell a mistyped command from a bundle that failed
// verification.
constexpr int exitUsage = 2;

int usage() {
    std::cerr << "usage: kestrio-sign keygen SECRET PUBLIC\n"
                 "       kestrio-sign sign BUNDLE --key SECRET\n"
                 "       kestrio-sign verify BUNDLE [--signer PUBLIC]\n";
    return exitUsage;
}

// Gives nothing both for a file that cannot be opened and for one over 4096 bytes, so callers
// report one message for either. A file of exactly 4096 bytes still passes.
std::optional<std::string> readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.size() > 4096)
        return std::nullopt;
    return text;
}

// Never over an existing file: a key is not replaced by accident.
bool writeNew(const std::string& path, const std::string& text, mode_t mode) {
    // O_EXCL makes the existence check and the creation one step. The mode is given at creation,
    // so a secret key is at no moment readable by others, as it could be with a later chmod.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0)
        return false;
    // A short write counts as failure and is not resumed. The cast keeps the comparison signed, so
    // the -1 of a failed write cannot match a size.
    const bool ok =
        ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    ::close(fd);
    // A half-written file is removed; left behind, it would make the next attempt fail on O_EXCL.
    if (!ok)
        ::unlink(path.c_str());
    return ok;
}

// Leaves both files or neither: the secret is written first and taken away again if the public
// half cannot be created.
int keygen(const std::string& secretPath, const std::string& publicPath) {
    const auto keys = BundleSignature::generateKeys();
    if (!writeNew(secretPath, BundleSignature::keyText(keys.secretKey), 0600)) {
        std::cerr << "kestrio-sign: cannot create " << secretPath << " (it must not exist yet)\n";
        return exitRefused;
    }
    if (!writeNew(publicPath, BundleSignature::keyText(keys.publicKey), 0644)) {
        ::unlink(secretPath.c_str());
        std::cerr << "kestrio-sign: cannot create " << publicPath << " (it must not exist yet)\n";
        return exitRefused;
    }
    return 0;
}

int sign(const std::string& bundle, const std::string& secretPath) {
    const auto text = readText(secretPath);
    // An unreadable file and a text that does not parse both end as an empty key, handled by the
    // one check below.
    const auto key = text ? BundleSignature::secretKeyFromText(*text) : std::nullopt;
    if (!key) {
        std::cerr << "kestrio-sign: " << secretPath << " is not a secret key file\n";
        return exitRefused;
    }
    BundleSignature::sign(bundle, *key);
    return 0;
}

// Without signerPath, expected stays empty and the bundle is checked against no particular signer.
int verify(const std::string& bundle, const std::optional<std::string>& signerPath) {
    std::optional<SignerKey> expected;
    if (signerPath) {
        const auto text = readText(*signerPath);
        expected = text ? BundleSignature::publicKeyFromText(*text) : std::nullopt;
        // Must stop here: going on with an empty expected would silently drop the caller's demand
        // for one signer.
        if (!expected) {
            std::cerr << "kestrio-sign: " << *signerPath << " is not a public key file\n";
            return exitRefused;
        }
    }
    const auto verdict = BundleSignature::verify(bundle, expected);
    if (!verdict) {
        std::cerr << "kestrio-sign: refused: " << BundleSignature::describe(verdict) << "\n";
        return exitRefused;
    }
    // The signer is read only after the verdict has been tested.
    std::cout << "signed by " << BundleSignature::keyText(*verdict.signer);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Skips the program name. With argc 0 both ends are argv, giving an empty list instead of a
    // range that starts past its end.
    const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    try {
        // Options are matched by count and position, so "verify B --signer" has three arguments,
        // fits no case and ends in usage().
        if (args.size() == 3 && args[0] == "keygen")
            return keygen(args[1], args[2]);
        if (args.size() == 4 && args[0] == "sign" && args[2] == "--key")
            return sign(args[1], args[3]);
        if (args.size() == 2 && args[0] == "verify")
            return verify(args[1], std::nullopt);
        if (args.size() == 4 && args[0] == "verify" && args[2] == "--signer")
            return verify(args[1], args[3]);
        return usage();
    } catch (const std::exception& error) {
        std::cerr << "kestrio-sign: " << error.what() << "\n";
        return exitRefused;
    }
}
