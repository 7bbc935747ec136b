#!/usr/bin/env bash
# The demo against a robot that refuses its first command (as the robot refuses every command
# while another program holds its database's lock longer than it waits): the demo ends at once
# with the robot's line that says why, sends nothing more, and does not wait for a command that
# will never run. The robot, the authorities' stand-in and the certificate tool are small
# stand-ins of this test, in a build folder of its own.
set -euo pipefail
demo="$1"
base=$(mktemp -d "${TMPDIR:-/tmp}/fiscobot-demo-recusa-XXXXXX")
trap 'rm -rf "$base"' EXIT
build="$base/build"
mkdir -p "$build/robot" "$build/tools/authority-sim" "$build/platform/server"

cat > "$build/platform/server/fisco-certificados" <<'SH'
#!/usr/bin/env bash
cat > /dev/null
SH

cat > "$build/tools/authority-sim/authority-sim" <<'SH'
#!/usr/bin/env bash
# --emitir-certificado FILE ...: makes the file; --dir DIR: writes the servers files, says its port
# and CA, and waits to be stopped.
if [ "$1" = "--emitir-certificado" ]; then cat > /dev/null; : > "$2"; exit 0; fi
dir="$2"
mkdir -p "$dir/servidores"
for f in nfeServidoresHom cteServidoresHom mdfeServidoresHom cleServidoresHom nfseServidoresHom nfseLocais gnre; do
  printf '[x]\n' > "$dir/servidores/$f.ini"
done
echo "  AC local: $dir/ca.pem" >&2
echo "PORT 1"
exec sleep 600
SH

# The robot: activates, and answers every command over HTTP as not queued, with the robot's line
# for a database another program holds; each command it received is written to pedidos.txt.
cat > "$build/robot/fiscobot" <<'PY'
#!/usr/bin/python3
import http.server, os, re, signal, sys, time
home = sys.argv[sys.argv.index("--home") + 1]
porta = int(re.search(r"^Edit21=(\d+)", open(os.path.join(home, "fiscobot.ini")).read(), re.M).group(1))
agora = lambda: time.strftime("%d/%m/%Y %H:%M:%S")
class Pedido(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        comando = self.path.lstrip("/")
        with open(os.path.join(home, "pedidos.txt"), "a") as f:
            f.write(comando + "\n")
        print(f'{agora()} Comando recebido pela porta HTTP não entrou na fila: "{comando}": o banco de dados '
              f'{home}/fiscobot.db não pode ser gravado: travado por outro programa (database is locked): o processo '
              f'4321 (sqlite3) segura a trava de gravação do banco ({home}/fiscobot.db-shm); encerre esse programa ou '
              f'termine a transação que ele deixou aberta', flush=True)
        corpo = f"Registro não entrou na fila de processamento do Robo NF-e: {agora()}".encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(corpo)))
        self.end_headers()
        self.wfile.write(corpo)
    def log_message(self, *a):
        pass
servidor = http.server.HTTPServer(("127.0.0.1", porta), Pedido)
signal.signal(signal.SIGTERM, lambda *a: sys.exit(0))
print(f"{agora()} Programa Ativado aguardando chamada para processamento", flush=True)
servidor.serve_forever()
PY
chmod +x "$build/robot/fiscobot" "$build/tools/authority-sim/authority-sim" "$build/platform/server/fisco-certificados"

home="$base/home"
status=0
FISCOBOT_HOME="$home" "$demo" "$build" > "$base/saida" 2>&1 || status=$?
cat "$base/saida"
falha() { echo "FAILED: $1" >&2; exit 1; }
[ "$status" -ne 0 ] || falha "the demo ended with status 0"
grep -qF "The robot did not take TESTAR_ROBO=1 into its queue:" "$base/saida" || falha "the refusal is not said"
grep -qF "Comando recebido pela porta HTTP não entrou na fila: \"TESTAR_ROBO=1\": o banco de dados $home/fiscobot.db não pode ser gravado: travado por outro programa" "$base/saida" ||
  falha "the robot's line is not printed"
! grep -qF "The test command did not run." "$base/saida" || falha "the demo waited for the refused command"
[ "$(cat "$home/pedidos.txt")" = "TESTAR_ROBO=1" ] || falha "the demo sent more commands: $(cat "$home/pedidos.txt")"
echo "The demo stopped at the refused command."
