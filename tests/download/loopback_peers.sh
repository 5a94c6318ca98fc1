# Sourced by the scripts that point Windows programs (under wine) at servers on the Linux side:
# start_peers DIR SIZE makes the test certificates in DIR/pki, a random DIR/www/f.bin of SIZE
# bytes, and starts nginx on 127.0.0.1 with one plain port and four TLS 1.2 ports (what wine's
# Schannel speaks), one for each certificate of make_test_certs.sh. It sets PEERS
# ("pki=...;size=...;plain=PORT;good=PORT;other=PORT;expired=PORT;untrusted=PORT", with pki as
# a Windows path) and the port variables. nginx is bounded in time; stop_peers stops it.
peers_src=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
nginx_pid=

winpath() { local p=$1; echo "Z:${p//\//\\}"; }

start_peers() {
  local dir=$1 size=$2
  mkdir -p "$dir/pki" "$dir/www" "$dir/logs" "$dir/temp"
  sh "$peers_src/tests/download/make_test_certs.sh" "$dir/pki"
  head -c "$size" /dev/urandom > "$dir/www/f.bin"
  read -r plain good other expired untrusted <<<"$(/usr/bin/python3 -c 'import socket
s=[socket.socket() for _ in range(5)]
[x.bind(("127.0.0.1",0)) for x in s]
print(" ".join(str(x.getsockname()[1]) for x in s))')"
  {
    echo "daemon off; master_process off; worker_processes 1; pid $dir/nginx.pid;"
    echo "error_log $dir/logs/error.log; events { worker_connections 256; }"
    echo "http { access_log off; sendfile on; client_body_temp_path $dir/temp;"
    echo "  proxy_temp_path $dir/temp; fastcgi_temp_path $dir/temp; uwsgi_temp_path $dir/temp;"
    echo "  scgi_temp_path $dir/temp;"
    echo "  server { listen 127.0.0.1:$plain; root $dir/www; }"
    for pair in "good:$good" "other-name:$other" "expired:$expired" "untrusted:$untrusted"; do
      echo "  server { listen 127.0.0.1:${pair##*:} ssl; root $dir/www; ssl_protocols TLSv1.2;"
      echo "    ssl_certificate $dir/pki/${pair%%:*}.pem; ssl_certificate_key $dir/pki/${pair%%:*}.key; }"
    done
    echo "}"
  } > "$dir/nginx.conf"
  timeout 1800 nginx -c "$dir/nginx.conf" -p "$dir" &
  nginx_pid=$!
  local deadline=$((SECONDS + 20))
  until (exec 3<>"/dev/tcp/127.0.0.1/$untrusted") 2>/dev/null; do
    if [ $SECONDS -ge $deadline ]; then cat "$dir/logs/error.log"; return 1; fi
  done
  PEERS="pki=$(winpath "$dir/pki");size=$size;plain=$plain;good=$good;other=$other"
  PEERS+=";expired=$expired;untrusted=$untrusted"
}

stop_peers() {
  if [ -n "$nginx_pid" ]; then
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
  nginx_pid=
}
