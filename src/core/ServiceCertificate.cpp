/*
 * Parses the built-in PEM text into an owned certificate, with a null reference for empty text and
 * an Error when parsing fails.
 */
#include "core/ServiceCertificate.h"

#include "core/BuildConfig.h"

namespace mirel {

Result<GRef<GTlsCertificate>> service_certificate()
{
    if (!*config::kServiceCertPem)
        return GRef<GTlsCertificate> {};
    GErrorPtr error;
    // The GErrorOut temporary fills `error` as this statement ends, before it is read below.
    auto certificate
        = adopt_gref(g_tls_certificate_new_from_pem(config::kServiceCertPem, -1, GErrorOut(error)));
    if (!certificate)
        return Error::from("the service certificate built into the program cannot be read: "
            + error_from(error, "no certificate").message);
    return certificate;
}

} // namespace mirel
