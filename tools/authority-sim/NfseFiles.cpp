// The NFS-e side of the stand-in that is not a web service: the servers and city files it
// writes, the file server of the updater (archives from a folder, SHA256SUMS, the refusal of a
// missing package, the busy flag and the malicious fixtures), the print service and the print
// links.

#include <algorithm>
#include <set>

#include "common/Digest.h"
#include "common/Encoding.h"
#include "common/Format.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "tools/authority-sim/AuthoritySim.h"
#include "tools/authority-sim/NfseServices.h"

namespace authsim {

namespace fs = std::filesystem;

namespace {

// The entries of a folder (recursively), named relative to it.
std::vector<ZipEntry> folderEntries(const fs::path& dir) {
  // A missing folder gives an empty list, not an error, and writeArchives takes that as its cue to
  // put a placeholder entry in the package.
  std::vector<ZipEntry> out;
  if (!fs::is_directory(dir)) return out;
  for (const auto& f : fs::recursive_directory_iterator(dir))
    if (f.is_regular_file()) out.push_back({fs::relative(f.path(), dir).generic_string(), fb::readFile(f.path())});
  // Directory iteration has no specified order, so sorting by name keeps the order of the entries
  // the same from run to run.
  std::sort(out.begin(), out.end(), [](const ZipEntry& a, const ZipEntry& b) { return a.name < b.name; });
  return out;
}

// A one-page PDF showing the text (Helvetica, WinAnsi), with a correct cross-reference table.
std::string pdfWithText(const std::string& utf8) {
  // The font object declares WinAnsiEncoding, so the text must be one Windows-1252 byte per
  // character; UTF-8 bytes would show an accented letter as two glyphs.
  std::string text = fb::utf8ToWindows1252(utf8);
  std::string escaped;
  for (char ch : text) {
    // Parentheses delimit a PDF string and the backslash escapes within it, so "a(b)" has to be
    // written as "a\(b\)" or the string would end early.
    if (ch == '(' || ch == ')' || ch == '\\') escaped += '\\';
    if (ch == '\r' || ch == '\n') ch = ' ';
    escaped += ch;
  }
  std::string stream = "BT /F1 14 Tf 56 780 Td (" + escaped + ") Tj ET";
  // Position sets the object number: the first string becomes object 1, the fifth object 5. The
  // references between them (2 0 R, 3 0 R, 4 0 R, 5 0 R) and the trailer's /Root 1 0 R rely on
  // this order, so inserting or moving an object means renumbering them.
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
      "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
  };
  // The second line is a PDF comment with four bytes above 127, the usual sign to transfer tools
  // that the file is binary.
  std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // The offset is taken before the object is appended, so it points at the "N" of "N 0 obj". The
    // header is 15 bytes long, so object 1 starts at 15.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  std::size_t xref = pdf.size();
  // The table counts one entry more than there are objects (6 for 5), because entry 0 is the head
  // of the free list, with generation 65535.
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  // A cross-reference entry must be exactly 20 bytes: 10 digits, blank, 5 digits, blank, "n" and a
  // two-byte line end. The blank before the newline is part of that. Offset 15 gives "0000000015
  // 00000 n ".
  for (std::size_t o : offsets) pdf += fb::padLeft(std::to_string(o), 10, '0') + " 00000 n \n";
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) +
         "\n%%EOF\n";
  return pdf;
}

// A tiny valid JPEG (one white 8x8 block): the coat of arms of a test city.
std::string tinyJpeg() {
  static const unsigned char data[] = {
      0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00, 0x08, 0x06, 0x06, 0x07, 0x06, 0x05, 0x08, 0x07, 0x07, 0x07, 0x09, 0x09,
      0x08, 0x0A, 0x0C, 0x14, 0x0D, 0x0C, 0x0B, 0x0B, 0x0C, 0x19, 0x12, 0x13, 0x0F, 0x14, 0x1D, 0x1A, 0x1F, 0x1E, 0x1D,
      0x1A, 0x1C, 0x1C, 0x20, 0x24, 0x2E, 0x27, 0x20, 0x22, 0x2C, 0x23, 0x1C, 0x1C, 0x28, 0x37, 0x29, 0x2C, 0x30, 0x31,
      0x34, 0x34, 0x34, 0x1F, 0x27, 0x39, 0x3D, 0x38, 0x32, 0x3C, 0x2E, 0x33, 0x34, 0x32, 0xFF, 0xC0, 0x00, 0x0B, 0x08,
      0x00, 0x08, 0x00, 0x08, 0x01, 0x01, 0x11, 0x00, 0xFF, 0xC4, 0x00, 0x14, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09, 0xFF, 0xC4, 0x00, 0x14, 0x10, 0x01, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xDA, 0x00, 0x08,
      0x01, 0x01, 0x00, 0x00, 0x3F, 0x00, 0x2A, 0x9F, 0xFF, 0xD9};
  // The length is passed explicitly because the data holds zero bytes, at which a string built
  // from the pointer alone would stop.
  return std::string(reinterpret_cast<const char*>(data), sizeof data);
}

// Decides whether a name may become a path under filesDir(); files() applies it to the requested
// name and again to the one a scenario substitutes. The dot is not among the accepted characters,
// so a ".." part fails: "Scripts/COMUNS.zip" passes, "../COMUNS.zip" and "a/b/c.zip" do not.
bool safeArchiveName(const std::string& rel) {
  // "<Name>.zip" or "<Folder>/<Name>.zip", letters, digits, "_" and "-" only.
  if (!fb::endsWith(rel, ".zip")) return false;
  auto parts = fb::split(rel.substr(0, rel.size() - 4), '/');
  if (parts.empty() || parts.size() > 2) return false;
  for (const auto& p : parts)
    if (p.empty() || p.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-") !=
                         std::string::npos)
      return false;
  return true;
}

// The conversion profile of a scripts package that has no files of its own.
std::string perfilConversao(const std::string& pacote) {
  return "; Perfil de conversão de " + pacote + " (authority-sim)\r\n[Perfil]\r\nDescricao=" + pacote + "\r\n";
}

// 629,145,600 bytes, the unpacked size files() asks for in the large fixture.
constexpr std::uint64_t kLargeEntryBytes = 600ull * 1024 * 1024;

}  // namespace

// Root of the file server: writeArchives and writeFixtures fill it, files() and archiveBytes read
// from it, and the names in SHA256SUMS are relative to it.
fs::path NfseServices::filesDir() const { return options_.dir / "nfse-arquivos"; }

// Builds the servers and city files from the loaded cities, writes them to serversDir and hands
// the same texts to writeArchives, so an archive holds exactly what the loose file holds.
void NfseServices::writeFiles(const std::string& baseUrl, const fs::path& serversDir) {
  loadData();
  // Kept for printLink, which builds its absolute addresses from it.
  baseUrl_ = baseUrl;
  // Held to the end of the method, so it also covers writeArchives, which walks cities_ without
  // locking.
  std::lock_guard lock(dataMutex_);
  std::string servers, locais = "[LOCAIS]\r\n";
  for (const auto& c : cities_) {
    std::string u = baseUrl + "/nfse/" + c.key + "/" + c.versao + "/";
    servers += "[" + c.key + "]\r\nNFSe=" + u + "NFSe\r\n";
    // A key the city's REST routes name is written once, with the route's address.
    auto rota = [&](const std::string& chave) {
      // Compares the full key, prefix included: a city with a REST route "NFSeConsultarNfse" gets
      // no SOAP line for ConsultarNfse, and the loop over c.rest writes that key instead.
      return std::any_of(c.rest.begin(), c.rest.end(), [&](const auto& r) { return r.first == chave; });
    };
    for (const char* op : {"RecepcionarLoteRps", "ConsultarSituacaoLoteRps", "ConsultarLoteRps", "ConsultarNfsePorRps",
                           "ConsultarNfse", "CancelarNfse"})
      if (!rota("NFSe" + std::string(op))) servers += "NFSe" + std::string(op) + "=" + u + op + "\r\n";
    for (const auto& s : c.servicos) servers += s + "=" + u + s + "\r\n";
    for (const auto& [chave, rota] : c.rest) servers += chave + "=" + baseUrl + "/nfse-rest/" + c.key + "/" + rota + "\r\n";
    servers += "SoapURI=" + c.soapUri + "\r\n";
    if (!c.ibge.empty()) locais += c.key + "=" + c.ibge + "\r\n";
  }
  // A second pass is needed because in an INI file a key belongs to the last section header above
  // it. The first pass puts the key=ibge lines under [LOCAIS]; opening a city's section there
  // would pull the following cities' codes into it.
  for (const auto& c : cities_) {
    locais += "[" + c.key + "]\r\n";
    for (const auto& [k, v] : c.locais) locais += k + "=" + v + "\r\n";
  }
  // Both environments get the same addresses; the files differ in their heading comment alone.
  std::string hom = "; Servidores de NFS-e do authority-sim (homologação), " + baseUrl + "\r\n" + servers;
  std::string prod = "; Servidores de NFS-e do authority-sim (produção), " + baseUrl + "\r\n" + servers;
  locais = "; Cidades de teste do authority-sim\r\n" + locais;
  fs::create_directories(serversDir);
  fb::writeFileAtomic(serversDir / "nfseServidoresHom.ini", hom);
  fb::writeFileAtomic(serversDir / "nfseServidoresProd.ini", prod);
  fb::writeFileAtomic(serversDir / "nfseLocais.ini", locais);
  writeArchives(locais, hom, prod);
}

// Writes the archives the updater downloads, then the digests over them. It expects the caller to
// hold dataMutex_, as writeFiles does.
void NfseServices::writeArchives(const std::string& locais, const std::string& hom, const std::string& prod) {
  fs::path dir = filesDir();
  fs::create_directories(dir);
  // The idle state of the script, Atualizando 0. archiveBytes makes the busy variant per request,
  // so this file stays unchanged.
  writeZipEntries(dir / "Roteiro.zip", {{"Roteiro.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Roteiro><Atualizando>0"
                                                       "</Atualizando><Comandos><Versao>1</Versao></Comandos></Roteiro>"}});
  writeZipEntries(dir / "nfseLocais.zip", {{"nfseLocais.ini", locais}});
  writeZipEntries(dir / "nfseServidoresHom.zip", {{"nfseServidoresHom.ini", hom}});
  writeZipEntries(dir / "nfseServidoresProd.zip", {{"nfseServidoresProd.ini", prod}});
  writeZipEntries(dir / "Esquemas" / "QUILLNFSE.zip",
                  {{"nfseCustomizadosImpressao.ini", "; Campos de impressão customizados (nenhum)\r\n"}});
  writeZipEntries(dir / "Templates" / "ElementosPermitidos.zip", {{"ElementosPermitidos.bin", "ElementosPermitidos\n"}});
  writeZipEntries(dir / "Templates" / "ElementosPermitidosTxt.zip", {{"ElementosPermitidos.txt", "ElementosPermitidos\n"}});
  std::vector<ZipEntry> comuns = folderEntries(dataDir() / "arquivos" / "Scripts" / "COMUNS");
  if (comuns.empty()) comuns.push_back({"conversao.ini", perfilConversao("COMUNS")});
  writeZipEntries(dir / "Scripts" / "COMUNS.zip", comuns);
  // The packages of each collection, and of the cities that have their own.
  std::set<std::string> done;
  for (const auto& c : cities_) {
    const Layout* lay = layout(c.versao);
    std::vector<std::string> packages{fb::upper(c.colecao)};
    if (c.pacoteCidade) packages.push_back(c.key);
    for (const auto& pkg : packages) {
      // Cities may share a collection, so a package is written for the first city that names it
      // and skipped afterwards; that first city's layout therefore decides which schemas go in. An
      // empty collection name is skipped too.
      if (pkg.empty() || !done.insert(pkg).second) continue;
      std::vector<ZipEntry> schemas;
      // Without a known layout, or without its folder, the list of schemas stays empty.
      if (lay) schemas = folderEntries(options_.schemasDir / "nfse" / "ABRASF" / lay->pacote);
      writeZipEntries(dir / "Esquemas" / (pkg + ".zip"), schemas);
      for (const char* kind : {"Templates", "Scripts", "Impressao"}) {
        auto entries = folderEntries(dataDir() / "arquivos" / kind / pkg);
        // A scripts package holds conversion profiles only.
        if (entries.empty() && std::string(kind) == "Scripts") entries.push_back({"conversao.ini", perfilConversao(pkg)});
        // Scripts were given their profile just above, so this text file reaches only Templates
        // and Impressao.
        if (entries.empty()) entries.push_back({"LEIAME.txt", std::string(kind) + " de " + pkg + " (authority-sim)\n"});
        writeZipEntries(dir / kind / (pkg + ".zip"), entries);
      }
    }
    // Outside the package loop, since the coat of arms belongs to the city and not to its
    // collection.
    writeZipEntries(dir / "Brasoes" / (c.key + ".zip"), {{c.key + ".jpg", tinyJpeg()}});
  }
  // Must come before the digests are taken, so that the fixtures are listed in SHA256SUMS as well.
  writeFixtures();
  // SHA256SUMS as sha256sum writes it: the digest, two blanks, the name.
  std::vector<std::string> lines;
  // Picks up whatever .zip files lie in the folder, including those left by an earlier run. The
  // large fixture is thus listed only if it already exists.
  for (const auto& f : fs::recursive_directory_iterator(dir))
    if (f.is_regular_file() && f.path().extension() == ".zip")
      lines.push_back(fb::toHex(fb::sha256Raw(fb::readFile(f.path()))) + "  " + fs::relative(f.path(), dir).generic_string());
  // 64 hexadecimal digits and two blanks make 66 characters, so the comparison starts at the name
  // and the list is ordered by file, not by digest.
  std::sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) { return a.substr(66) < b.substr(66); });
  std::string sums;
  for (const auto& l : lines) sums += l + "\n";
  fb::writeFileAtomic(dir / "SHA256SUMS", sums);
}

// Each archive carries one thing an updater is expected to refuse or contain, such as a path
// leading out of the destination or a schema reaching outside its package. They are served by
// their own name or, through a scenario's "servir", in place of an ordinary package.
void NfseServices::writeFixtures() {
  fs::path dir = filesDir() / "Maliciosos";
  writeZipEntries(dir / "caminho-pai.zip", {{"../fora-do-destino.txt", "fora\n"}});
  writeZipEntries(dir / "caminho-absoluto.zip", {{"/tmp/authsim-absoluto.txt", "absoluto\n"}});
  // The octal mode 0120777 marks a Unix symbolic link, and the entry's content is the link's
  // target.
  writeZipEntries(dir / "link.zip", {{"atalho", "/etc/passwd", 0120777}});
  writeZipEntries(dir / "roteiro-fora.zip",
                  {{"Roteiro.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Roteiro><Comandos><Versao>0</Versao>"
                                   "<ApagarTemplates><Pasta>../../../fora-da-base</Pasta></ApagarTemplates></Comandos>"
                                   "</Roteiro>"}});
  // 0100755 is a regular file with the execute bits set.
  writeZipEntries(dir / "scripts-executavel.zip", {{"converter.sh", "#!/bin/sh\necho convertido\n", 0100755}});
  // The literal is split because a hexadecimal escape takes as many hex digits as follow: in
  // "\x7fELF" the E would join the escape.
  writeZipEntries(dir / "scripts-estranho.zip", {{"biblioteca.so", std::string("\x7f" "ELF", 4) + "nao e um script\n"}});
  writeZipEntries(dir / "esquema-doctype.zip",
                  {{"nfse.xsd", "<?xml version=\"1.0\"?><!DOCTYPE xsd:schema [<!ENTITY fora SYSTEM \"file:///etc/passwd\">]>"
                                "<xsd:schema xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><xsd:annotation><xsd:documentation>"
                                "&fora;</xsd:documentation></xsd:annotation></xsd:schema>"}});
  writeZipEntries(dir / "esquema-include.zip",
                  {{"nfse.xsd", "<?xml version=\"1.0\"?><xsd:schema xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">"
                                "<xsd:include schemaLocation=\"../../fora-do-pacote.xsd\"/></xsd:schema>"}});
  // The oversized entry (600 MiB of zeros) is written when it is first asked for.
}

// Here name is what the client asked for, while file may be another archive chosen by the
// scenario; the busy flag goes by name.
std::string NfseServices::archiveBytes(const fs::path& file, const Scenario& sc, const std::string& name) {
  std::string bytes = fb::readFile(file);
  if (name == "Roteiro" && sc.valor("atualizando") == "1")
    bytes.clear();  // written again below with the busy flag
  if (bytes.empty() && name == "Roteiro") {
    // The ".part" ending keeps this file out of SHA256SUMS, which takes .zip files, and out of
    // reach of files(), which refuses other endings.
    fs::path tmp = filesDir() / "Roteiro-atualizando.zip.part";
    writeZipEntries(tmp, {{"Roteiro.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Roteiro><Atualizando>1</Atualizando>"
                                          "<Comandos><Versao>1</Versao></Comandos></Roteiro>"}});
    bytes = fb::readFile(tmp);
    // With an error code the removal does not throw, so a failed deletion cannot spoil an answer
    // whose bytes are already read.
    std::error_code ec;
    fs::remove(tmp, ec);
  }
  if (sc.valor("adulterado") == "1") bytes += "ADULTERADO";  // still unpacks, no longer matches SHA256SUMS
  return bytes;
}

HttpResponse NfseServices::files(const HttpRequest& req, TlsHttpServer* server) {
  // The path must begin with this prefix; substr throws if the path is shorter than it.
  std::string rel = req.path.substr(std::string("/nfse-arquivos/").size());
  // Shared by a refused name and an absent file, so the client gets the same 403 and body for
  // both.
  auto notFound = [&](int status) {
    HttpResponse r{status, "application/xml", ""};
    r.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>AccessDenied</Code><Message>Access Denied</Message>"
             "<RequestId>AUTHSIM</RequestId></Error>";
    log_("GET " + req.path + " -> " + std::to_string(status) + " AccessDenied");
    return r;
  };
  if (req.method != "GET") return {405, "text/plain; charset=utf-8", "Método não aceito"};
  // Handled before the name check, which would refuse it for lacking ".zip", and before the
  // scenario lookup, so scenarios do not alter the list.
  if (rel == "SHA256SUMS") {
    log_("GET " + req.path + " -> 200");
    return {200, "text/plain; charset=utf-8", fb::readFile(filesDir() / "SHA256SUMS")};
  }
  if (!safeArchiveName(rel)) return notFound(403);
  std::string name = rel.substr(0, rel.size() - 4);
  ScenarioQuery q;
  q.servico = "nfse-arquivos";
  // The section carries the name without its ending, as in "arquivo:Scripts/COMUNS".
  q.secoes = {"arquivo:" + name};
  q.header = req.header("x-cenario");
  Scenario sc = scenarios_.lookup(q);
  // A delay holds the archive back once the request is recorded, as a slow download does.
  AtrasoDaResposta delay{server, sc.atrasoMs};
  if (sc.http) return {sc.http, "text/html; charset=utf-8", "<html><body><h1>" + std::to_string(sc.http) + "</h1></body></html>"};
  // A scenario may serve another archive (a malicious fixture) under this name.
  std::string served = sc.valor("servir").empty() ? name : sc.valor("servir");
  if (!safeArchiveName(served + ".zip")) return notFound(403);
  fs::path file = filesDir() / (served + ".zip");
  // Built on the first request and reused later, which spares the other runs the cost of writing
  // it.
  if (served == "Maliciosos/entrada-grande" && !fs::exists(file))
    writeZipEntries(file, {{"grande.bin", "", 0100644, kLargeEntryBytes}});
  if (!fs::is_regular_file(file)) return notFound(403);
  HttpResponse r{200, "application/zip", archiveBytes(file, sc, name)};
  log_("GET " + req.path + " -> 200" + (served != name ? " (" + served + ")" : std::string()));
  return r;
}

HttpResponse NfseServices::printService(const HttpRequest& req) {
  if (req.method != "POST") return {405, "text/plain; charset=utf-8", "Método não aceito"};
  ScenarioQuery q;
  q.servico = "nfse-impressao";
  q.header = req.header("x-cenario");
  Scenario sc = scenarios_.lookup(q);
  if (sc.http) return {sc.http, "text/html; charset=utf-8", "<html><body><h1>" + std::to_string(sc.http) + "</h1></body></html>"};
  std::string text = sc.valor("texto");
  if (text.empty()) {
    // With no text from the scenario, the PDF shows the first line of the posted body, looked for
    // in its first 200 bytes. A body "Nota 15\nValor 10" gives "NFS-e Nota 15"; without a newline
    // the whole trimmed piece is used.
    std::string first = fb::trim(req.body.substr(0, std::min<std::size_t>(req.body.size(), 200)));
    text = "NFS-e " + first.substr(0, first.find('\n'));
  }
  log_("POST " + req.path + " -> PDF");
  // The body as posted, so that a test or a person reads what the print service was given.
  if (options_.logBodies) {
    const std::string stamp = fb::formatDateTime("yyyymmdd-hhnnss-zzz", fb::DateTime::now());
    fb::writeFileAtomic(options_.dir / "log" / (stamp + "-nfse-impressao-pedido.txt"), req.body);
  }
  return {200, "application/pdf", pdfWithText(text)};
}

HttpResponse NfseServices::printLink(const HttpRequest& req) {
  // /nfse-links/pdf/<text>, /redirecionar/<text>, /pagina/<text> (a page linking to the PDF, with
  // two images by paths relative to the site, as municipal print pages have them),
  // /arquivo, /ausente, /tamanho/<bytes>
  std::string rest = req.path.substr(std::string("/nfse-links/").size());
  std::string kind = rest.substr(0, rest.find('/'));
  std::string arg = rest.find('/') == std::string::npos ? std::string() : decodificarUrl(rest.substr(rest.find('/') + 1));
  // Without a slash find returns npos, and npos + 1 wraps to 0, so the page would link to a PDF
  // named "pagina". Clearing the kind sends the request to the 404 branch.
  if (kind == "pagina" && rest.find('/') == std::string::npos) kind.clear();
  HttpResponse r;
  if (kind == "pdf") {
    r = {200, "application/pdf", pdfWithText(arg)};
  } else if (kind == "redirecionar") {
    r = {302, "text/html; charset=utf-8", "<html><body>Movido</body></html>"};
    // The undecoded part of the path is passed on, since a Location must stay URL-encoded:
    // "Nota%2015" is forwarded as it came and decoded when the pdf link is requested.
    r.headers.emplace_back("Location", baseUrl_ + "/nfse-links/pdf/" + rest.substr(rest.find('/') + 1));
  } else if (kind == "pagina") {
    const std::string alvo = baseUrl_ + "/nfse-links/pdf/" + rest.substr(rest.find('/') + 1);
    r = {200, "text/html; charset=utf-8",
         "<html><head><title>NFS-e</title></head><body><p>Nota fiscal de serviço: " + esc(arg) +
             "</p><img src=\"/sistemas/saces/imagem/brasao.gif\" alt=\"Brasão\"/>"
             "<img src=\"/sistemas/snfse/imagem/email_link.png\" alt=\"E-mail\"/>"
             "<a id=\"link-pdf\" href=\"" + esc(alvo) + "\">Baixar o PDF</a></body></html>"};
  } else if (kind == "arquivo") {
    r = {302, "text/html; charset=utf-8", "<html><body>Movido</body></html>"};
    // Redirects to a local file address instead of an HTTP one, to show how the client treats a
    // change of scheme.
    r.headers.emplace_back("Location", "file:///etc/passwd");
  } else if (kind == "tamanho") {
    long long n = std::atoll(arg.c_str());
    // An empty or non-numeric size gets a 400, as does one above 1,073,741,824 bytes (1 GiB),
    // because the body is built whole in memory. This return bypasses the log line at the end.
    if (arg.empty() || arg.find_first_not_of("0123456789") != std::string::npos || n > (1ll << 30))
      return {400, "text/plain; charset=utf-8", "Tamanho inválido"};
    r = {200, "application/pdf", std::string(static_cast<std::size_t>(n), 'A')};
  } else {
    r = {404, "text/html; charset=utf-8", "<html><body><h1>404 Not Found</h1></body></html>"};
  }
  log_("GET " + req.path + " -> " + std::to_string(r.status));
  return r;
}

}  // namespace authsim
