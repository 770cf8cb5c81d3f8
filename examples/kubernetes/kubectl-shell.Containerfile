# The image of the publish step (base/cert-job.yaml, dev/webhook-deployment.yaml): the shell,
# coreutils and awk of Debian 12, which the publish script uses and the tests run it with, and
# a kubectl release binary that the build context holds. Pick kubectl within one minor version
# of the cluster, and give its version both as KUBECTL_VERSION and as the tag; the build fails
# unless the binary says it is that version:
#   version=1.37.2
#   podman build --file examples/kubernetes/kubectl-shell.Containerfile \
#     --build-arg KUBECTL_VERSION=$version \
#     --tag registry.example/replace-me/kubectl-shell:$version <directory holding kubectl>
FROM docker.io/library/debian:12.11-slim
ARG KUBECTL_VERSION
COPY --chmod=0755 kubectl /usr/local/bin/kubectl
# Fails the build on a binary that cannot run here (another architecture, a truncated file), and
# on one of another version than the tag's.
RUN test -n "$KUBECTL_VERSION" || { echo "kubectl-shell: give --build-arg KUBECTL_VERSION=<the tag's version>" >&2; exit 1; }; \
    found=$(kubectl version --client --output=json) || exit 1; \
    case "$found" in \
      *"\"gitVersion\": \"v$KUBECTL_VERSION\""*) ;; \
      *) echo "kubectl-shell: the kubectl of the build context is not v$KUBECTL_VERSION:" >&2; echo "$found" >&2; exit 1 ;; \
    esac
USER 65532:65532
