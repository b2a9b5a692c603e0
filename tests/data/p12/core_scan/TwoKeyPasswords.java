// Writes a PKCS12 keystore of two key entries in this order: the first under the store
// password, the second under a password of its own (the KeyStore API allows it; keytool does
// not). The certificates and the MAC use the store password.
// Usage: java TwoKeyPasswords.java FIRST.p12 SECOND.p12 SOURCE_PASSWORD OUT.p12 STORE_PASSWORD
//        SECOND_KEY_PASSWORD
import java.io.FileInputStream;
import java.io.FileOutputStream;
import java.security.KeyStore;

public class TwoKeyPasswords {
  static void copyEntry(String file, char[] sourcePassword, KeyStore out, char[] keyPassword)
      throws Exception {
    KeyStore source = KeyStore.getInstance("PKCS12");
    try (FileInputStream in = new FileInputStream(file)) {
      source.load(in, sourcePassword);
    }
    String alias = source.aliases().nextElement();
    out.setKeyEntry(alias, source.getKey(alias, sourcePassword), keyPassword,
                    source.getCertificateChain(alias));
  }

  public static void main(String[] args) throws Exception {
    char[] sourcePassword = args[2].toCharArray();
    char[] storePassword = args[4].toCharArray();
    KeyStore out = KeyStore.getInstance("PKCS12");
    out.load(null, null);
    copyEntry(args[0], sourcePassword, out, storePassword);
    copyEntry(args[1], sourcePassword, out, args[5].toCharArray());
    try (FileOutputStream file = new FileOutputStream(args[3])) {
      out.store(file, storePassword);
    }
  }
}
