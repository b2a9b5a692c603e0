// Writes a PKCS#12 file with Mono's X509Certificate2.Export(X509ContentType.Pkcs12, password),
// from a PKCS#12 file that Mono reads (made by OpenSSL with -legacy).
// Usage: mono MonoExport.exe SOURCE.p12 SOURCE_PASSWORD OUT.p12 PASSWORD
using System.IO;
using System.Security.Cryptography.X509Certificates;

static class MonoExport {
  static void Main(string[] args) {
    var certificate = new X509Certificate2(args[0], args[1], X509KeyStorageFlags.Exportable);
    File.WriteAllBytes(args[2], certificate.Export(X509ContentType.Pkcs12, args[3]));
  }
}
