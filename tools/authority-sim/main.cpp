// authority-sim: a local stand-in for the authorities' NF-e and CT-e web services (demo and tests).
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

#include <pthread.h>

#include "common/Paths.h"
#include "platform/server/LocalCertificateAuthority.h"
#include "tools/authority-sim/AuthoritySim.h"

namespace {

const char* kHelp = R"(authority-sim: substituto local dos web services de NF-e e CT-e das autoridades fiscais.

NÃO é uma autoridade: serve apenas para a demonstração e os testes, numa só máquina. Responde
como os serviços da NF-e 4.00 (status, envio de lote, consulta de recibo e de protocolo,
eventos de cancelamento, carta de correção e manifestação do destinatário, inutilização, DPEC),
com as validações de esquema, assinatura, certificado e chave de acesso, e guarda o que
autorizou para responder de modo coerente às consultas seguintes.

CT-e: só o leiaute 3.00. Recepção de lote (enviCTe, 103), consulta de recibo (105 enquanto
processa, depois 104 com protCTe: 100 autorizado, 302 denegado, 204 duplicidade com o recibo
da primeira autorização), recepção síncrona (CTe compactado em GZip e Base64, retCTe com
protCTe), eventos (EPEC 136, cancelamento e carta de correção 135), inutilização (102) e o
cancelamento dos leiautes anteriores (cancCTe, 101). Valida cada mensagem pelo esquema do
pacote PL_CTe_300a, o modal de infModal pelo seu esquema e o detalhe do evento pelo esquema
do seu tipo (215); o cancCTe não tem esquema no pacote: só a assinatura e a chave são
conferidas. Um CT-e com tpEmis 4 só é autorizado depois do EPEC da sua chave (senão 467);
um EPEC de chave que não é de tpEmis 4 recebe 468.

Uso:
  authority-sim [--dir PASTA] [--porta N] [--esquemas PASTA] [--cenarios ARQUIVO] [--log-corpos]
                [--portal-homologacao URL] [--portal-producao URL]
                [--portal-cte-homologacao URL] [--portal-cte-producao URL]
  authority-sim --emitir-certificado ARQUIVO.pfx --cnpj CNPJ --nome "RAZÃO SOCIAL" [--dir PASTA]
  authority-sim --help

Ao iniciar, escuta HTTPS em 127.0.0.1 (porta 0 = qualquer porta livre) e escreve a porta na
saída padrão ("PORT n"). Exige certificado de cliente emitido pela AC local nas chamadas SOAP;
os arquivos de atualização dos servidores são baixados sem certificado.

Arquivos (na pasta --dir; padrão: $FISCOBOT_HOME/authority-sim, ou ./authority-sim-dados):
  ca/ca.pem                 AC local: o robô deve confiar nela (CA bundle das autoridades)
  servidor.pem              certificado do servidor para 127.0.0.1, emitido pela AC local
  servidores/               nfeServidoresHom.ini, nfeServidoresProd.ini (seções das UFs, AN,
                            SVCAN e SVCRS) e os arquivos do DPEC, apontando para este servidor
                            cteServidoresHom.ini, cteServidoresProd.ini e as variantes SVC e
                            EPEC (seções das UFs), apontando para este servidor
  ini-servidores/nfe/       nfeServidoresHom.zip e nfeServidoresProd.zip, servidos em
                            https://127.0.0.1:PORTA/ini-servidores/nfe/ para a atualização
  ini-servidores/cte/       cteServidoresHom.zip e cteServidoresProd.zip, idem em .../cte/
  templates/DPEC/           modelos de pedido do DPEC que este servidor entende
  estado.db                 notas autorizadas, eventos, inutilizações e registros DPEC
  log/requisicoes.log       uma linha por requisição (caminho, ação SOAP, mensagem, cStat)
  cenarios.ini              cenários (abaixo)

--portal-homologacao, --portal-producao (NF-e) e --portal-cte-homologacao, --portal-cte-producao
(CT-e) dão o endereço escrito na linha "endereco=" dos arquivos de servidores e dos arquivos de
atualização; o cliente confere essa linha, e com outros endereços a atualização é recusada.

--emitir-certificado cria um certificado A1 (PKCS#12) da AC local para uma empresa de teste;
a senha é lida da primeira linha da entrada padrão.

Cenários: o arquivo cenarios.ini (relido a cada mudança) ou o cabeçalho HTTP "X-Cenario"
("resultado=302; processando=2") dizem o que responder. Seções:
  [chave:<44 dígitos>] [nNF:<número>] [lote:<idLote>] [nRec:<recibo>] [cnpj:<CNPJ>]
  [servico:<status|envio|recibo|consulta|evento|inutilizacao|dpec>] [padrao]
  [servico:<cte-envio|cte-sinc|cte-recibo|cte-evento|cte-inutilizacao|cte-cancelamento>]
  (o número de um CT-e fica no mesmo lugar da chave que o da NF-e: [nNF:<número>] vale
  para os dois; os nomes de serviço não)
Chaves:
  processando=N   N respostas 105 "Lote em processamento" antes do resultado
  resultado=C     cStat da nota, evento ou inutilização: 100, 302 (denegada), 204
                  (duplicidade), 155, ou qualquer código de rejeição
  motivo=TEXTO    xMotivo para esse resultado
  retorno=C       o serviço responde logo com esse cStat próprio (do lote, da consulta...),
                  sem processar: 108 e 109 (serviço paralisado), 999...
  http=S          responde só o status HTTP S, sem corpo (503; 200 dá uma resposta vazia)
  falha=soap      responde uma SOAP Fault
  atraso=MS       espera MS milissegundos antes de responder (passa do time-out do cliente)
  vezes=N         http, falha e atraso valem só nas N primeiras vezes
  servico=S       a seção vale só para esse serviço
Exemplo:
  [nNF:15]
  processando=2
  resultado=302
)";

}  // namespace

int main(int argc, char** argv) {
  authsim::SimOptions o;
  std::string emitir, cnpj, nome;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "Falta o valor de " << a << "\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      std::cout << kHelp;
      return 0;
    } else if (a == "--dir") o.dir = value();
    else if (a == "--porta") o.port = std::atoi(value().c_str());
    else if (a == "--esquemas") o.schemasDir = value();
    else if (a == "--cenarios") o.scenarioFile = value();
    else if (a == "--log-corpos") o.logBodies = true;
    else if (a == "--portal-homologacao") o.portalHomologacao = value();
    else if (a == "--portal-producao") o.portalProducao = value();
    else if (a == "--portal-cte-homologacao") o.portalCteHomologacao = value();
    else if (a == "--portal-cte-producao") o.portalCteProducao = value();
    else if (a == "--emitir-certificado") emitir = value();
    else if (a == "--cnpj") cnpj = value();
    else if (a == "--nome") nome = value();
    else {
      std::cerr << "Opção desconhecida: " << a << "\n\n" << kHelp;
      return 2;
    }
  }
  if (o.dir.empty()) {
    const char* home = std::getenv("FISCOBOT_HOME");
    o.dir = home && *home ? std::filesystem::path(home) / "authority-sim" : std::filesystem::path("authority-sim-dados");
  }
  o.dir = std::filesystem::absolute(o.dir);
  if (o.schemasDir.empty()) {
    o.schemasDir = FISCO_SCHEMAS_DIR;
    if (!std::filesystem::exists(o.schemasDir)) o.schemasDir = fb::executableDir() / ".." / ".." / ".." / "shared" / "schemas";
  }
  try {
    if (!emitir.empty()) {
      if (cnpj.empty() || nome.empty()) {
        std::cerr << "Informe --cnpj e --nome para emitir o certificado\n";
        return 2;
      }
      std::string senha;
      std::getline(std::cin, senha);
      auto ca = fb::platform::LocalCertificateAuthority::openOrCreate(o.dir / "ca");
      ca.issueA1(emitir, senha, nome, cnpj);
      std::cout << "Certificado emitido: " << emitir << " (" << nome << ":" << cnpj << ")\n";
      return 0;
    }
    // Signals are taken by sigwait below, not by the server threads.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    authsim::AuthoritySim sim(o);
    sim.start();
    std::cout << "PORT " << sim.port() << std::endl;
    std::cerr << "authority-sim ouvindo em " << sim.baseUrl() << "\n"
              << "  AC local: " << sim.caCertFile().string() << "\n"
              << "  servidores: " << sim.serversDir().string() << "\n"
              << "  cenários: " << sim.scenarioFile().string() << "\n";
    int sig = 0;
    sigwait(&set, &sig);
    sim.stop();
  } catch (const std::exception& e) {
    std::cerr << "authority-sim: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
