// nfse-probe: runs one alias of a city's collection against a stand-in started for the run, with
// the test data of the fixture folder that names the city (tests/nfse/bases/<base>/ or
// tests/nfse/provedores/<provider>/), in a fresh home; prints the command's Response, the
// requests the stand-in received, the logs and the pointer files. The component is given only the
// stand-in's addresses (servers files, print service), so the run reaches no other server.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "common/IniFile.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/engine/qbkNFSeException.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/nfse/qbkNFSe.h"
#include "fiscal/nfse/qbkNFSeArquivos.h"
#include "fiscal/nfse/qbkNFSeColecoes.h"
#include "platform/server/CertificateStore.h"
#include "platform/server/LocalCertificateAuthority.h"
#include "platform/server/PlatformSettings.h"
#include "tests/nfse/NFSePastasTeste.h"
#include "tools/authority-sim/AuthoritySim.h"
#include "tools/authority-sim/NfseServices.h"

namespace fs = std::filesystem;

namespace {

// Goes to stdout for --help, and is appended to the stderr message for an unknown option or a
// missing --cidade or --alias. The option names and the accepted --ambiente values are spelled
// again in lerOpcoes, so a change there has to be made here too.
const char* kAjuda = R"(nfse-probe: executa um apelido de uma cidade de teste contra um substituto local iniciado só
para a execução, com os dados de teste da pasta que nomeia a cidade (tests/nfse/bases/<base>/ ou
tests/nfse/provedores/<provedor>/: cidade.ini, simulador.ini, retornos/), numa pasta nova.
Mostra o Response do comando, as requisições que o substituto recebeu, os logs e os arquivos
ponteiro. O componente só conhece os endereços do substituto: a execução não chega a nenhum
outro servidor.

Uso:
  nfse-probe --cidade CIDADE --alias APELIDO [--param NOME=VALOR]... [--extras TEXTO]
             [--ambiente homologacao|producao] [--manter]
  nfse-probe --help

  --cidade    a cidade de teste (uma chave de [LOCAIS] de um cidade.ini das pastas acima)
  --alias     o apelido do comando na coleção da cidade
  --param     um parâmetro do comando (pode repetir)
  --extras    o parâmetro "Extras" do comando, quando ele o declara
  --ambiente  homologacao (padrão) ou producao
  --manter    mantém a pasta da execução e mostra o seu caminho

A empresa da execução é a dos testes: CNPJ 11222333000181, inscrição municipal 12345, com um
certificado A1 emitido pela AC local do substituto.
)";

constexpr const char* kCnpj = "11222333000181";
constexpr const char* kIm = "12345";
constexpr const char* kTitular = "EMPRESA DA SONDA LTDA";
constexpr const char* kSenhaCertificado = "senha-da-sonda";

struct Opcoes {
  std::string cidade, alias, extras, ambiente = "homologacao";
  // Keeps command-line order and repeated names. The pairs are applied one after another with
  // SetValue just before the command runs.
  std::vector<std::pair<std::string, std::string>> parametros;
  bool manter = false;
};

// Ends the process with std::exit, which does not unwind main's locals. Its callers run before the
// run folder exists, or when creating it failed, so no folder is left to remove. Once the folder
// exists, errors have to travel as exceptions to reach the cleanup at the end of main.
[[noreturn]] void falhar(const std::string& texto, int codigo = 2) {
  std::cerr << "nfse-probe: " << texto << "\n";
  std::exit(codigo);
}

Opcoes lerOpcoes(int argc, char** argv) {
  Opcoes o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Captures i by reference and advances it, so the loop does not read the value as an option.
    // The next argument is taken whatever it looks like: in "--alias --manter" the alias becomes
    // "--manter".
    auto valor = [&]() -> std::string {
      if (i + 1 >= argc) falhar("falta o valor de " + a);
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      std::cout << kAjuda;
      std::exit(0);
    } else if (a == "--cidade") {
      o.cidade = fb::trim(valor());
    } else if (a == "--alias") {
      o.alias = fb::trim(valor());
    } else if (a == "--param") {
      const std::string p = valor();
      // Splits at the first '=' so that the value may hold more of them: "A=b=c" gives the name
      // "A" and the value "b=c". The name is trimmed and may not be blank; the value is kept as
      // typed, spaces included, and may be empty.
      const auto eq = p.find('=');
      if (eq == std::string::npos || fb::trim(p.substr(0, eq)).empty()) falhar("--param pede NOME=VALOR: " + p);
      o.parametros.emplace_back(fb::trim(p.substr(0, eq)), p.substr(eq + 1));
    } else if (a == "--extras") {
      o.extras = valor();
    } else if (a == "--ambiente") {
      o.ambiente = fb::lower(fb::trim(valor()));
      if (o.ambiente != "homologacao" && o.ambiente != "producao") falhar("--ambiente: homologacao ou producao");
    } else if (a == "--manter") {
      o.manter = true;
    } else {
      falhar("opção desconhecida: " + a + "\n\n" + kAjuda);
    }
  }
  // Checked after the loop, so --help on its own exits before these two options are demanded.
  if (o.cidade.empty() || o.alias.empty()) falhar("informe --cidade e --alias\n\n" + std::string(kAjuda));
  return o;
}

// Every fixture folder, and the one whose city file names the city.
std::vector<std::string> pastasDeTeste(const std::string& cidade, std::string& daCidade) {
  std::vector<std::string> todas;
  for (const char* raiz : {"tests/nfse/bases", "tests/nfse/provedores"}) {
    std::error_code ec;
    // With the error_code overload, a root that is missing gives an empty iteration instead of an
    // exception.
    for (const auto& e : fs::directory_iterator(fs::path(FISCO_SOURCE_DIR) / raiz, ec)) {
      if (!fs::exists(e.path() / "cidade.ini")) continue;
      const std::string nome = e.path().filename().string();
      todas.push_back(nome);
      if (daCidade.empty() && fb::IniFile(e.path() / "cidade.ini").valueExists("LOCAIS", cidade)) daCidade = nome;
    }
  }
  return todas;
}

void secao(const std::string& titulo) { std::cout << "\n==== " << titulo << " ====\n"; }

void mostrarPasta(const fs::path& pasta) {
  std::error_code ec;
  std::vector<fs::path> arquivos;
  for (const auto& e : fs::recursive_directory_iterator(pasta, ec))
    if (e.is_regular_file()) arquivos.push_back(e.path());
  // Directory iteration has no defined order; sorting gives two runs with the same files the same
  // listing.
  std::sort(arquivos.begin(), arquivos.end());
  // A folder that was never created also ends here, because the error_code overload yields no
  // entries for it.
  if (arquivos.empty()) std::cout << "(nenhum)\n";
  for (const auto& a : arquivos) std::cout << "--- " << fs::relative(a, pasta).string() << "\n" << fb::readFile(a) << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  const Opcoes o = lerOpcoes(argc, argv);
  std::string pasta;
  const std::vector<std::string> pastas = pastasDeTeste(o.cidade, pasta);
  if (pasta.empty()) falhar("a cidade " + o.cidade + " não está em nenhum cidade.ini de tests/nfse/bases nem de tests/nfse/provedores");

  std::string modelo = (fs::temp_directory_path() / "nfse-probe-XXXXXX").string();
  // mkdtemp replaces the X's inside modelo itself, so home can be set from it only after this
  // call.
  if (!::mkdtemp(modelo.data())) falhar("não foi possível criar a pasta da execução");
  const fs::path home = modelo;
  int codigo = 0;
  try {
    fb::platform::PlatformSettings s;
    s.homeDir = home;
    s.programDir = home;
    fb::platform::setPlatformSettings(s);

    // The stand-in, with every folder's cities and canned replies.
    authsim::SimOptions so;
    so.dir = home / "simulador";
    so.schemasDir = FISCO_SCHEMAS_DIR;
    so.logBodies = true;
    so.nfseDataDir = nfsebase::DadosSimulador(home / "simulador-nfse", pastas);
    authsim::AuthoritySim sim(so);
    sim.start();
    s.caBundle = sim.caCertFile().string();
    fb::platform::setPlatformSettings(s);

    // The company's certificate, from the stand-in's CA.
    const fs::path pfx = home / "empresa.pfx";
    fb::platform::LocalCertificateAuthority::openOrCreate(so.dir / "ca").issueA1(pfx, kSenhaCertificado, kTitular, kCnpj);
    fb::platform::CertificateStore(s.effectiveCertStoreDir()).importPkcs12(pfx, kSenhaCertificado);

    // The home: the NFS-e files, the folder's city file and the servers files of its cities.
    fb::nfse::RegistrarColecoesNFSe();
    fb::nfse::InstalarArquivosNFSe(home, FISCO_SCHEMAS_DIR);
    const nfsebase::Cidades cidades = nfsebase::LerCidades({pasta});
    const std::string servidores = nfsebase::Servidores(cidades, sim.serversDir() / "nfseServidoresHom.ini");
    fb::writeFileAtomic(home / "nfseServidoresHom.ini", servidores);
    fb::writeFileAtomic(home / "nfseServidoresProd.ini", servidores);
    fb::writeFileAtomic(home / "nfseLocais.ini", cidades.locais);
    fs::create_directories(home / "Esquemas/QuillNFSe");
    fb::writeFileAtomic(home / "Esquemas/QuillNFSe/nfseCustomizadosImpressao.ini", "");
    fb::engine::SetNFSeErrorLogFolder((home / "LogErro").string());

    fb::nfse::TqbkNFSe c;
    c.SetDiretorioTemplates((home / "NFS/Templates").string() + "/");
    c.SetDiretorioEsquemas((home / "NFS/Esquemas").string() + "/");
    // This folder, Ponteiros below and LogErro above are the ones mostrarPasta lists at the end; a
    // path changed here must be changed there too.
    c.SetDiretorioLog((home / "Log").string());
    c.SetDiretorioXmlImpressao((home / "Ponteiros").string());
    c.SetEnderecoServicoImpressao(sim.baseUrl() + "/nfse-impressao");
    // The name and number are joined as "EMPRESA DA SONDA LTDA:11222333000181", from the same
    // constants passed to issueA1, so the selection and the issued certificate stay in step.
    c.GetCertStrings().SetText(std::string(kTitular) + ":" + kCnpj);
    c.SetAmbiente(o.ambiente == "producao" ? fb::nfse::akProducao : fb::nfse::akHomologacao);
    c.CarregarConfiguracoesCidade();
    c.SetCidade(o.cidade);
    c.SetCNPJ(kCnpj);
    c.SetInscricaoMunicipal(kIm);

    std::cout << "nfse-probe: " << o.alias << " na cidade " << o.cidade << " (" << pasta << "), ambiente "
              << o.ambiente << ", substituto em " << sim.baseUrl() << "\n";
    // A failure of the command is part of the result: it is printed on stdout as its own section
    // and sets the exit code to 1, and the sections below still follow. Setup failures skip to the
    // outer catch and go to stderr.
    try {
      fb::nfse::TqbkCollectionItem* comando = c.ObterComando(o.alias);
      for (const auto& [nome, valor] : o.parametros) comando->Parametros().SetValue(nome, valor);
      if (!o.extras.empty()) {
        // An undeclared Extras is refused here before anything is executed. Names given with
        // --param go straight to SetValue without this check.
        if (!comando->Parametros().Exists("Extras")) throw std::runtime_error("o comando " + o.alias + " não declara Extras");
        comando->Parametros().SetValue("Extras", o.extras);
      }
      const std::string resposta = c.ExecutarComando(o.alias);
      secao("Response");
      std::cout << resposta << "\n";
    } catch (const std::exception& e) {
      secao("Exceção");
      std::cout << e.what() << "\n";
      codigo = 1;
    }

    secao("Requisições recebidas pelo substituto");
    const auto recebidas = sim.nfseRequisicoes();
    if (recebidas.empty()) std::cout << "(nenhuma)\n";
    for (const auto& r : recebidas) {
      // The query is joined with "?" only when there is one, so a request without it shows just
      // its path before the status.
      std::cout << "--- " << r.metodo << " " << r.caminho << (r.consulta.empty() ? "" : "?" + r.consulta) << " -> " << r.status
                << "\n";
      if (!r.acao.empty()) std::cout << "SOAPAction: " << r.acao << "\n";
      if (!r.raiz.empty()) std::cout << "Mensagem: " << r.raiz << "\n";
      for (const auto& [k, v] : r.cabecalhos) std::cout << k << ": " << v << "\n";
      for (const auto& [k, v] : r.campos) std::cout << "campo " << k << "=" << v << "\n";
      // Lists just the parts that carry a file name; other parts get no line here.
      for (const auto& p : r.partes)
        if (!p.arquivo.empty()) std::cout << "parte " << p.nome << " (" << p.arquivo << ", " << p.tipo << ")\n";
      std::cout << r.corpo << "\n";
    }
    secao("Logs");
    mostrarPasta(home / "Log");
    secao("Arquivos ponteiro");
    mostrarPasta(home / "Ponteiros");
    secao("Log de exceções");
    mostrarPasta(home / "LogErro");
    sim.stop();
  } catch (const std::exception& e) {
    std::cerr << "nfse-probe: " << e.what() << "\n";
    codigo = 1;
  }
  fb::engine::SetNFSeErrorLogFolder("");
  if (o.manter) {
    std::cout << "\nPasta da execução: " << home.string() << "\n";
  } else {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing, so the exit code still
    // reflects the run.
    fs::remove_all(home, ec);
  }
  return codigo;
}
