#!/bin/bash
# A server whose certificate comes from a test authority made here: the
# build that trusts that authority gets its answer, the build on the
# system's roots refuses it.
set -eu
work=$1 trusting=$2 system=$3 port=$4
rm -rf "$work" && mkdir -p "$work" && cd "$work"
quiet() { "$@" >/dev/null 2>&1; }
quiet openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
  -keyout ca.key -out ca.pem -subj "/CN=Orvel test authority"
quiet openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -keyout server.key -out server.csr -subj "/CN=127.0.0.1"
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' > server.ext
quiet openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
  -extfile server.ext -out server.pem
openssl s_server -accept "127.0.0.1:$port" -cert server.pem -key server.key -www -quiet >server.log 2>&1 &
server=$!
trap 'kill $server 2>/dev/null' EXIT
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.05
done
"$trusting" || { echo "the build trusting the test authority was refused"; exit 1; }
if "$system"; then echo "the build on the system roots trusted a test authority"; exit 1; fi
echo "trusted with the test authority, refused with the system roots"
