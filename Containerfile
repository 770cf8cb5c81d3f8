# The cert image: the installed static binary alone in an empty image. Build it from an
# install tree, which is the build context:
#   make install PREFIX=image-root
#   podman build --file Containerfile --tag cert:0.1.0 image-root
# cert needs no libraries, no shell and no files besides itself. It writes into its working
# directory, where Kubernetes mounts an emptyDir (examples/kubernetes); a directory mounted
# there must be writable by the image's user.
FROM scratch
# The standard labels. The source is a placeholder (.invalid never resolves) until the
# repository has a public home; the licences are those of packaging/copyright.
LABEL org.opencontainers.image.title="cert" \
      org.opencontainers.image.description="TLS certificates for a Kubernetes operator's admission webhook: a private ECDSA P-256 root and a server certificate for the webhook Service" \
      org.opencontainers.image.version="0.1.0" \
      org.opencontainers.image.source="https://example.invalid/cert" \
      org.opencontainers.image.licenses="LicenseRef-cert-all-rights-reserved AND Apache-2.0 AND BSL-1.0 AND BSD-3-Clause AND MIT AND GPL-3.0-or-later WITH GCC-exception-3.1 AND LGPL-2.1-or-later"
COPY bin/cert /cert
WORKDIR /certs
# An unprivileged user by number: the image has no user database, and Kubernetes checks
# runAsNonRoot against the number.
USER 65532:65532
ENTRYPOINT ["/cert"]
