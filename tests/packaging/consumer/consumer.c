/* Uses the installed library without a reader: the answers that need no
 * link show that the header and the library belong together. */
#include <stdio.h>
#include <velnor.h>

static int failures;

static void expect(const char *what, int got, int want) {
  if (got != want) {
    printf("%s: got %d, want %d\n", what, got, want);
    ++failures;
  }
}

int main(void) {
  int status = 0;
  unsigned char data[4];
  expect("InitIPList", InitIPList(), VELNOR_OK);
  expect("ReadBlock before any link", ReadBlock(1, 0, &status, data), VELNOR_ERR_NOT_READY);
  expect("AddIPList machine 0", AddIPList(0, "127.0.0.1"), VELNOR_ERR_ARGUMENT);
  expect("AddIPList bad address", AddIPList(5, "not an address"), VELNOR_ERR_BAD_REPLY);
  expect("AddIPList", AddIPList(5, "127.0.0.1"), VELNOR_OK);
  expect("ReadBlock block 244", ReadBlock(5, 244, &status, data), VELNOR_ERR_ARGUMENT);
  expect("ReadBlock unrouted", ReadBlock(6, 0, &status, data), VELNOR_ERR_NO_REPLY);
  StopComm();
  if (failures == 0) printf("velnor consumer: ok\n");
  return failures != 0;
}
